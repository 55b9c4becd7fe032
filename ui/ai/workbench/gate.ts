// The chapter gate's verdict: read from the service's answer, or made up locally when the call fails.

export interface GateVerdict {
  shouldContinue: boolean
  advanceBeat: boolean
  advanceChapter: boolean
  advanceSegment: boolean
  needReplan: boolean
  sceneComplete: boolean
  reason: string
  nextFocus: string
  chapterStatus: string
  remainingGoals: string[]
  missingPayoff: string[]
  missingHook: string[]
  repetitionRisk: string[]
  segmentDriftRisk: string[]
}

const LISTS = ['remainingGoals', 'missingPayoff', 'missingHook', 'repetitionRisk', 'segmentDriftRisk'] as const

function list(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string').map((v) => v.trim()).filter(Boolean) : []
}

const str = (value: unknown) => (typeof value === 'string' ? value.trim() : '')

/** The verdict in an answer's data; `shouldContinue` holds unless the answer says false. */
export function readVerdict(data: unknown): GateVerdict {
  const d = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>
  const verdict: GateVerdict = {
    shouldContinue: d.shouldContinue !== false,
    advanceBeat: d.advanceBeat === true,
    advanceChapter: d.advanceChapter === true,
    advanceSegment: d.advanceSegment === true,
    needReplan: d.needReplan === true,
    sceneComplete: d.sceneComplete === true,
    reason: str(d.reason),
    nextFocus: str(d.nextFocus),
    chapterStatus: str(d.chapterStatus),
    remainingGoals: [],
    missingPayoff: [],
    missingHook: [],
    repetitionRisk: [],
    segmentDriftRisk: [],
  }
  for (const key of LISTS) verdict[key] = list(d[key])
  return verdict
}

/** The verdict when the gate cannot be asked: go on below 2400 words, close the chapter above. */
export function fallbackVerdict(words: number): GateVerdict {
  const go = words < 2400
  return {
    ...readVerdict({}),
    shouldContinue: go,
    advanceChapter: !go,
    sceneComplete: !go,
    reason: go ? 'gate 失败，按保守续写继续。' : 'gate 失败，按保守收束停止。',
    chapterStatus: go ? 'drafting' : 'completed',
  }
}
