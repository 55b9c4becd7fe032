import { describe, expect, it } from 'vitest'
import { fallbackVerdict, readVerdict } from './gate'

describe('gate verdict', () => {
  it.each([
    [2000, true, false, 'drafting', 'gate 失败，按保守续写继续。'],
    [2399, true, false, 'drafting', 'gate 失败，按保守续写继续。'],
    [2400, false, true, 'completed', 'gate 失败，按保守收束停止。'],
    [2500, false, true, 'completed', 'gate 失败，按保守收束停止。'],
  ])('made up locally for %i words', (words, go, close, status, reason) => {
    const v = fallbackVerdict(words)
    expect(v.shouldContinue).toBe(go)
    expect(v.advanceChapter).toBe(close)
    expect(v.sceneComplete).toBe(close)
    expect(v.chapterStatus).toBe(status)
    expect(v.reason).toBe(reason)
  })

  it('continues unless the answer says false, and reads lists and texts tolerantly', () => {
    expect(readVerdict(null).shouldContinue).toBe(true)
    expect(readVerdict({ shouldContinue: 'false' }).shouldContinue).toBe(true)
    const v = readVerdict({ shouldContinue: false, advanceBeat: true, nextFocus: '  收尾 ', missingHook: ['悬念', 3, ' '] })
    expect(v).toMatchObject({ shouldContinue: false, advanceBeat: true, needReplan: false, nextFocus: '收尾', missingHook: ['悬念'] })
    expect(v.remainingGoals).toEqual([])
  })
})
