import { describe, expect, it } from 'vitest'
import { createState, Workbench, TEXTS, type StreamHandlers, type VolumeEntry, type WorkbenchDeps } from './workbench'

type Streamer = (body: Record<string, unknown>, h: StreamHandlers, signal: AbortSignal) => Promise<void>

interface Stored {
  title: string
  summary: string
  text: string
}

function setup(streamer: Streamer, options: { gate?: (vars: Record<string, unknown>) => unknown; texts?: Record<number, string> } = {}) {
  const stored: Record<number, Stored> = {
    1: { title: '第一章', summary: '沈青夜探旧宅。', text: options.texts?.[1] ?? '' },
    2: { title: '第二章', summary: '渡口相见。', text: options.texts?.[2] ?? '' },
    3: { title: '第三章', summary: '尾声。', text: options.texts?.[3] ?? '' },
  }
  const tree = (): VolumeEntry[] => [
    {
      id: 10,
      title: '第一卷',
      planMeta: null,
      chapters: [1, 2, 3].map((id) => ({ id, title: stored[id].title, words: stored[id].text.replace(/\s/g, '').length, summary: stored[id].summary, planMeta: { targetWords: 800 } })),
    },
  ]
  const notes: string[] = []
  const assists: string[] = []
  const deps: WorkbenchDeps = {
    stream: streamer,
    assist: async (scene, vars) => {
      assists.push(scene)
      if (scene === 'workflow_chapter_gate') {
        if (options.gate) return options.gate(vars)
        throw new Error('gate unreachable')
      }
      throw new Error('unknown scene')
    },
    openChapter: async (id) => ({ title: stored[id].title, summary: stored[id].summary, textContent: stored[id].text, planMeta: { targetWords: 800 } }),
    loadTree: async () => tree(),
    saveChapter: async (c) => {
      stored[c.id] = { title: c.title, summary: c.summary, text: c.text }
      return { ok: true }
    },
    keepLocal: () => undefined,
    notify: (_kind, message) => notes.push(message),
  }
  const state = createState()
  state.bookId = 5
  state.volumes = tree()
  for (const c of state.volumes[0].chapters) state.statuses[c.id] = Workbench.initialStatus(c)
  const bench = new Workbench(state, deps)
  return { bench, state, stored, notes, assists }
}

/** A stream that writes `text` in pieces of 7 characters, then ends. */
const writes =
  (text: (body: Record<string, unknown>) => string, meta: Record<string, unknown> = { finishReason: 'stop' }): Streamer =>
  async (body, h) => {
    const t = text(body)
    for (let i = 0; i < t.length; i += 7) {
      await Promise.resolve()
      h.onText(t.slice(i, i + 7))
    }
    h.onMeta(meta)
    h.onDone()
  }

const paragraph = '风从江面上吹过来，沈青把斗笠压得更低了些，船家的篙一下一下点在水里。' // 35 characters

describe('generation run', () => {
  it('writes chapters unattended with the gate made up locally, and stops at a chapter that has text', async () => {
    const { bench, state, stored, notes } = setup(
      writes(() => paragraph.repeat(8)),
      { texts: { 3: '已有的正文。' } },
    )
    await bench.openChapter(1)
    await bench.start()
    for (const id of [1, 2]) {
      // 800 target: past the 656 minimum, the fallback closes the chapter only at 2400, so the
      // chapter runs to its 1040 hard maximum.
      expect(stored[id].text.replace(/\s/g, '').length).toBeGreaterThanOrEqual(1040)
      expect(state.statuses[id]).toBe('completed')
    }
    expect(state.chapterId).toBe(3)
    expect(state.statuses[3]).toBe('blocked')
    expect(state.runState).toBe('paused')
    expect(state.runMessage).toBe(TEXTS.nextHasText)
    expect(stored[3].text).toBe('已有的正文。')
    expect(notes).toContain(TEXTS.nextHasText)
  })

  it('checks the pass cap before every pass and pauses on a pass that adds nothing', async () => {
    let calls = 0
    const { bench, state, stored } = setup(async (_b, h) => {
      calls++
      h.onMeta({ finishReason: 'stop' })
      h.onDone()
    })
    await bench.openChapter(1)
    await bench.start()
    expect(calls).toBe(1)
    expect(state.runState).toBe('paused')
    expect(state.runMessage).toBe(TEXTS.emptyPass)
    expect(stored[1].text).toBe('')
  })

  it('pauses at 24 passes of one chapter when the gate keeps asking for more', async () => {
    let calls = 0
    // Each pass writes a short cut sentence: never past the hard maximum, always "length".
    const { bench, state } = setup(
      async (_b, h) => {
        calls++
        h.onText('一句')
        h.onMeta({ finishReason: 'length' })
        h.onDone()
      },
      { gate: () => ({ shouldContinue: true }) },
    )
    await bench.openChapter(1)
    await bench.start()
    expect(calls).toBe(24)
    expect(state.runState).toBe('paused')
    expect(state.runMessage).toBe(TEXTS.passCap)
  })

  it('ignores pieces and endings that arrive after a failed pass', async () => {
    let late: (() => void) | null = null
    const { bench, state, stored } = setup(async (_b, h) => {
      h.onText('沈青握紧了刀。')
      h.onError('AI 服务连接中断')
      late = () => {
        h.onText('不该出现的字。')
        h.onMeta({ finishReason: 'stop' })
        h.onDone()
      }
    })
    await bench.openChapter(1)
    await bench.start()
    expect(state.runState).toBe('error')
    expect(state.runMessage).toBe('AI 服务连接中断')
    late!()
    await Promise.resolve()
    expect(state.text).toBe('沈青握紧了刀。')
    expect(state.runState).toBe('error')
    expect(stored[1].text).toBe('') // a failed pass is not saved by the run
    expect(state.statuses[1]).toBe('manual')
  })

  it('keeps what a pass wrote when it is stopped, and drops what arrives afterwards', async () => {
    let handlers: StreamHandlers | null = null
    let aborted: AbortSignal | null = null
    const { bench, state } = setup((_b, h, signal) => {
      handlers = h
      aborted = signal
      h.onText('沈青')
      return new Promise<void>((resolve) => signal.addEventListener('abort', () => (h.onDone(), resolve())))
    })
    await bench.openChapter(1)
    const run = bench.start()
    await Promise.resolve()
    await bench.pause('stop')
    await run
    expect(aborted!.aborted).toBe(true)
    handlers!.onText('迟到')
    expect(state.text).toBe('沈青')
    expect(state.runState).toBe('paused')
    expect(state.statuses[1]).toBe('manual')
  })

  it('refuses to start a chapter with neither outline nor text', async () => {
    const { bench, state } = setup(writes(() => paragraph))
    await bench.openChapter(1)
    state.summary = ''
    await bench.start()
    expect(state.runState).toBe('error')
    expect(state.runMessage).toBe(TEXTS.noOutline)
    expect(state.statuses[1]).toBe('idle')
  })
})
