import { afterEach, describe, expect, it, vi } from 'vitest'
import { CHEER_WORDS, showTypingEffect } from './typingEffect'

const pieces = () => Array.from(document.querySelectorAll<HTMLElement>('#mz-typing-effects > span'))

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('typing effects', () => {
  it.each([
    ['splash', 4, 600],
    ['ripple', 1, 800],
    ['mist', 1, 1000],
    ['fire', 3, 900],
    ['cheer', 1, 1000],
  ])('%s shows %i pieces at the caret and removes them within %i ms', (effect, count, ms) => {
    vi.useFakeTimers()
    showTypingEffect(effect, 200, 300)
    expect(pieces()).toHaveLength(count)
    vi.advanceTimersByTime(ms)
    expect(pieces()).toHaveLength(0)
  })

  it('cheer shows one of its words, 12 to 20 pixels high', () => {
    for (let i = 0; i < 20; i += 1) showTypingEffect('cheer', 10, 10)
    for (const p of pieces()) {
      expect(CHEER_WORDS).toContain(p.textContent)
      const size = parseInt(p.style.fontSize, 10)
      expect(size).toBeGreaterThanOrEqual(12)
      expect(size).toBeLessThanOrEqual(20)
    }
  })

  it('"none" shows nothing', () => {
    showTypingEffect('none', 0, 0)
    expect(pieces()).toHaveLength(0)
  })
})
