import { afterEach, describe, expect, it, vi } from 'vitest'
import { loadingCount, loadingMaskElement, lowerLoading, raiseLoading } from './loadingMask'

afterEach(() => {
  vi.useRealTimers()
})

describe('loading mask', () => {
  it('shows once for overlapping requests and goes 300 ms after the last one ends', () => {
    vi.useFakeTimers()
    raiseLoading()
    raiseLoading()
    expect(document.querySelectorAll('#mz-request-loading-mask')).toHaveLength(1)
    expect(loadingMaskElement()?.textContent).toBe('加载中...')
    lowerLoading()
    vi.advanceTimersByTime(1000)
    expect(loadingMaskElement()).not.toBeNull()
    lowerLoading()
    vi.advanceTimersByTime(299)
    expect(loadingMaskElement()).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(loadingMaskElement()).toBeNull()
  })

  it('stays when a new request starts within the 300 ms, and never counts below zero', () => {
    vi.useFakeTimers()
    lowerLoading()
    lowerLoading()
    expect(loadingCount()).toBe(0)
    raiseLoading()
    lowerLoading()
    vi.advanceTimersByTime(200)
    raiseLoading()
    vi.advanceTimersByTime(500)
    expect(loadingMaskElement()).not.toBeNull()
    lowerLoading()
    vi.advanceTimersByTime(300)
    expect(loadingMaskElement()).toBeNull()
    expect(loadingCount()).toBe(0)
  })
})
