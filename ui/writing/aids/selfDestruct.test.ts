import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SELF_DESTRUCT_MESSAGES, SelfDestructTimer } from './selfDestruct'

let log: string[]
let timer: SelfDestructTimer
beforeEach(() => {
  vi.useFakeTimers()
  log = []
  timer = new SelfDestructTimer(
    {
      countdown: (s) => log.push(`countdown ${s}`),
      explode: (m) => log.push(`explode ${m}`),
      restore: () => log.push('restore'),
      cancel: () => log.push('cancel'),
    },
    () => 0.5,
  )
})
afterEach(() => {
  timer.dispose()
  vi.useRealTimers()
})

describe('self-destruct mode', () => {
  it('"10s": ten quiet seconds start the 3-second countdown, then the explosion', () => {
    timer.setMode('10s')
    vi.advanceTimersByTime(9_999)
    expect(log).toEqual([])
    vi.advanceTimersByTime(1)
    expect(log).toEqual(['countdown 3'])
    vi.advanceTimersByTime(2_000)
    expect(log).toEqual(['countdown 3', 'countdown 2', 'countdown 1'])
    vi.advanceTimersByTime(1_000)
    expect(log.at(-1)).toBe(`explode ${SELF_DESTRUCT_MESSAGES[3]}`)
    expect(timer.phase).toBe('exploded')
  })

  it('a key press during the countdown cancels it and starts the wait again', () => {
    timer.setMode('10s')
    vi.advanceTimersByTime(11_000)
    timer.activity()
    expect(log).toEqual(['countdown 3', 'countdown 2', 'cancel'])
    vi.advanceTimersByTime(9_000)
    expect(log).toHaveLength(3)
    vi.advanceTimersByTime(1_000)
    expect(log.at(-1)).toBe('countdown 3')
  })

  it('activity restarts the wait; after an explosion it undoes it', () => {
    timer.setMode('20s')
    vi.advanceTimersByTime(15_000)
    timer.activity()
    vi.advanceTimersByTime(15_000)
    expect(log).toEqual([])
    vi.advanceTimersByTime(5_000 + 3_000)
    expect(log.at(-1)).toMatch(/^explode /)
    timer.activity()
    expect(log.at(-1)).toBe('restore')
    expect(timer.phase).toBe('waiting')
  })

  it.each([
    ['1m', 60_000],
    ['5m', 300_000],
  ])('"%s" waits %i ms', (mode, ms) => {
    timer.setMode(mode)
    vi.advanceTimersByTime(ms - 1)
    expect(log).toEqual([])
    vi.advanceTimersByTime(1)
    expect(log).toEqual(['countdown 3'])
  })

  it('"off" (and unknown modes) stop everything', () => {
    timer.setMode('10s')
    vi.advanceTimersByTime(10_000)
    timer.setMode('off')
    expect(log).toEqual(['countdown 3', 'cancel'])
    timer.activity()
    timer.setMode('2h')
    vi.advanceTimersByTime(600_000)
    expect(log).toEqual(['countdown 3', 'cancel'])
  })
})
