import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { resetRequestState } from '@/core/request'
import { toast } from '@/core/notify'
import { useUserStore } from '@/core/stores/user'
import { eventually, sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import { PLAN_STORAGE_KEY, formatDuration, planProgress, useWritingPlanStore } from './writingPlan'

let server: TestServer
let toasts: { kind: string; text: string }[]
let summary: { targetWords?: unknown; todayWords?: unknown }

beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})

beforeEach(() => {
  useOrigin(server.origin)
  localStorage.clear()
  setActivePinia(createPinia())
  server.reset()
  resetRequestState()
  toasts = []
  for (const kind of ['error', 'success', 'warning'] as const)
    vi.spyOn(toast, kind).mockImplementation((text: string) => {
      toasts.push({ kind, text })
    })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  summary = { targetWords: 3000, todayWords: 1200 }
  server.route('GET', '/api/writing/plan/summary', (_req, res) => sendJson(res, { code: 200, data: summary }))
  server.route('POST', '/api/writing/plan/report', (_req, res) => sendJson(res, { code: 200, data: null }))
  // Only the clock and the intervals are simulated: the requests travel for real.
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  vi.setSystemTime(new Date(2026, 11, 16, 9, 0, 0))
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function signIn() {
  useUserStore().login('tok', 'ref', { nickname: '写手' })
}

async function started(bookId: string | number = 7) {
  signIn()
  const plan = useWritingPlanStore()
  await plan.bootstrap(bookId)
  return plan
}

const reports = () => server.requests.filter((r) => r.path === '/api/writing/plan/report').map((r) => r.json)

describe('start and summary', () => {
  it('takes the target and today from the summary of today and starts counting nothing yet', async () => {
    const plan = await started()
    const sent = server.requests.find((r) => r.path === '/api/writing/plan/summary')!
    expect(sent.query.get('date')).toBe('2026-12-16')
    expect(sent.headers.authorization).toBe('tok')
    expect(plan.targetWords).toBe(3000)
    expect(plan.todayWords).toBe(1200)
    expect(plan.remaining).toBe(1800)
    expect(plan.progress).toBe(40)
    expect(plan.timersRunning()).toBe(true)
    // Before the first keystroke neither stay nor idle time counts.
    vi.advanceTimersByTime(10_000)
    expect(plan.staySeconds).toBe(0)
    expect(plan.idleSecondsTotal).toBe(0)
    expect(plan.trackingStarted).toBe(false)
  })

  it('keeps the target when the summary has none, and reads a missing today as 0', async () => {
    const plan = await started()
    summary = {}
    await plan.fetchSummary()
    expect(plan.targetWords).toBe(3000)
    expect(plan.todayWords).toBe(0)
    expect(plan.remaining).toBe(3000)
  })

  it('does not start while signed out or while the sign-in dialog shows', async () => {
    const plan = useWritingPlanStore()
    await plan.bootstrap(7)
    expect(plan.timersRunning()).toBe(false)
    signIn()
    useUserStore().showLoginModal = true
    await plan.bootstrap(7)
    expect(plan.timersRunning()).toBe(false)
    plan.notifyTyping()
    expect(plan.trackingStarted).toBe(false)
    expect(server.count('/api/writing/plan/summary')).toBe(0)
  })
})

describe('counting words', () => {
  it('typing 10 and deleting 15 leaves the session at 0 and today 10 lower; pending becomes 0, not -5', async () => {
    const plan = await started()
    plan.notifyTyping()
    plan.addWords(10)
    expect([plan.sessionWords, plan.todayWords, plan.pendingWords]).toEqual([10, 1210, 10])
    plan.addWords(-15)
    expect([plan.sessionWords, plan.todayWords, plan.pendingWords]).toEqual([0, 1200, 0])
  })

  it('lets pending words go negative when reported words are deleted again', async () => {
    const plan = await started()
    plan.notifyTyping()
    plan.addWords(8)
    await plan.flushReport(true)
    plan.addWords(-3.9)
    expect([plan.sessionWords, plan.todayWords, plan.pendingWords]).toEqual([5, 1205, -3])
    plan.addWords(0)
    expect(plan.pendingWords).toBe(-3)
  })
})

describe('time', () => {
  it('10 s without typing after a keystroke adds about 8 s of idle time', async () => {
    const plan = await started()
    plan.notifyTyping()
    vi.advanceTimersByTime(10_000)
    expect(plan.staySeconds).toBe(10)
    expect(plan.idleSecondsTotal).toBe(8)
    expect(plan.writingSeconds).toBe(2)
    expect(plan.pendingStaySeconds).toBe(10)
    expect(plan.pendingIdleSeconds).toBe(8)
  })

  it('carries millisecond remainders from tick to tick', async () => {
    const plan = await started()
    plan.notifyTyping()
    // Ticks that come late: 1.5 s each.
    plan.pause()
    plan.notifyTyping()
    for (let i = 0; i < 3; i++) {
      vi.setSystemTime(Date.now() + 1500)
      plan.tick()
    }
    expect(plan.staySeconds).toBe(4)
    expect(plan.stayCarryMs).toBe(500)
    expect(plan.idleSecondsTotal).toBe(2)
    expect(plan.idleCarryMs).toBe(500)
  })

  it('pauses when the session ends: timers stop, carries reset, tracking stops, the target dialog closes', async () => {
    const plan = await started()
    plan.notifyTyping()
    plan.openSettings()
    vi.advanceTimersByTime(3_500)
    useUserStore().logout()
    vi.advanceTimersByTime(1_000)
    expect(plan.timersRunning()).toBe(false)
    expect(plan.trackingStarted).toBe(false)
    expect(plan.settingsVisible).toBe(false)
    expect([plan.lastTickAt, plan.stayCarryMs, plan.idleCarryMs]).toEqual([0, 0, 0])
    const stay = plan.staySeconds
    vi.advanceTimersByTime(10_000)
    expect(plan.staySeconds).toBe(stay)
    // Signed in again, the next typing restarts the clock from now.
    signIn()
    plan.notifyTyping()
    expect(plan.timersRunning()).toBe(true)
    vi.advanceTimersByTime(1_000)
    expect(plan.staySeconds).toBe(stay + 1)
  })
})

describe('reports', () => {
  it('reports every 30 s the increments of the summary day, and nothing when there is nothing', async () => {
    const plan = await started('12')
    plan.notifyTyping()
    plan.addWords(42)
    vi.advanceTimersByTime(30_000)
    await eventually(() => expect(reports()).toHaveLength(1))
    expect(reports()[0]).toEqual({ words: 42, staySeconds: 30, writingSeconds: 2, bookId: 12, date: '2026-12-16' })
    await eventually(() => expect(plan.pendingStaySeconds).toBe(0))
    expect(plan.pendingWords).toBe(0)
    expect(await plan.flushReport(true)).toBe(true)
    expect(reports()).toHaveLength(1)
  })

  it('merges a failed report into the next one, restoring idle as stay minus writing', async () => {
    const plan = await started()
    server.route('POST', '/api/writing/plan/report', (_req, res) => sendJson(res, { code: 500, msg: '服务忙' }))
    plan.notifyTyping()
    plan.addWords(20)
    vi.advanceTimersByTime(5_000)
    expect(await plan.flushReport(true)).toBe(false)
    expect([plan.pendingWords, plan.pendingStaySeconds, plan.pendingIdleSeconds]).toEqual([20, 5, 3])
    // An unforced report passes the error on.
    await expect(plan.flushReport(false)).rejects.toMatchObject({ msg: '服务忙' })
    expect([plan.pendingWords, plan.pendingStaySeconds, plan.pendingIdleSeconds]).toEqual([20, 5, 3])
    server.route('POST', '/api/writing/plan/report', (_req, res) => sendJson(res, { code: 200 }))
    plan.addWords(5)
    expect(await plan.flushReport(true)).toBe(true)
    expect(reports().at(-1)).toMatchObject({ words: 25, staySeconds: 5, writingSeconds: 2 })
    expect(toasts).toEqual([])
  })

  it('a failed report of the previous book is not added to the next one', async () => {
    const plan = await started(5)
    server.route('POST', '/api/writing/plan/report', (_req, res) => sendJson(res, { code: 500, msg: '服务忙' }))
    plan.notifyTyping()
    plan.addWords(3)
    const sent = plan.teardown()
    await plan.bootstrap(6)
    expect(await sent).toBe(false)
    expect(reports()).toEqual([expect.objectContaining({ words: 3, bookId: 5 })])
    expect([plan.bookId, plan.pendingWords]).toEqual([6, 0])
  })

  it('counting goes on while a report travels; the increments of that time stay pending', async () => {
    const plan = await started()
    let release!: () => void
    server.route('POST', '/api/writing/plan/report', (_req, res) => {
      release = () => sendJson(res, { code: 200 })
    })
    plan.notifyTyping()
    plan.addWords(3)
    const sending = plan.flushReport(true)
    plan.addWords(4)
    await eventually(() => expect(release).toBeTypeOf('function'))
    release()
    expect(await sending).toBe(true)
    expect(reports()[0].words).toBe(3)
    expect(plan.pendingWords).toBe(4)
  })

  it('fails without a book, and pauses instead of sending while signed out', async () => {
    const plan = await started('')
    plan.notifyTyping()
    plan.addWords(2)
    expect(await plan.flushReport(true)).toBe(false)
    useUserStore().logout()
    expect(await plan.flushReport(true)).toBe(false)
    expect(plan.timersRunning()).toBe(false)
    expect(reports()).toHaveLength(0)
    expect(plan.pendingWords).toBe(2)
  })

  it('pauses on an expired session and keeps the increments', async () => {
    const plan = await started()
    server.route('POST', '/api/writing/plan/report', (_req, res) => sendJson(res, { code: 401, msg: 'expired' }))
    server.route('POST', '/api/user/login/refreshToken', (_req, res) => sendJson(res, { code: 500, msg: 'no' }))
    plan.notifyTyping()
    plan.addWords(6)
    expect(await plan.flushReport(false)).toBe(false)
    expect(plan.timersRunning()).toBe(false)
    expect(plan.pendingWords).toBe(6)
  })

  it('a hidden page sends its report; teardown sends one and resets the session', async () => {
    const plan = await started()
    plan.notifyTyping()
    plan.addWords(9)
    plan.setPageActive(false)
    expect(plan.isPageActive).toBe(false)
    await eventually(() => expect(reports()).toHaveLength(1))
    plan.addWords(1)
    const sent = plan.teardown()
    expect(plan.sessionWords).toBe(0)
    expect(plan.trackingStarted).toBe(false)
    expect(plan.timersRunning()).toBe(false)
    expect(await sent).toBe(true)
    expect(reports()[1]).toMatchObject({ words: 1 })
  })
})

describe('target', () => {
  it('saves a rounded target and closes the dialog without a toast (the entry shows it)', async () => {
    const plan = await started()
    server.route('POST', '/api/writing/plan/setTarget', (_req, res) => sendJson(res, { code: 200 }))
    plan.openSettings()
    expect(await plan.submitTarget(2549.6)).toBe(true)
    expect(server.requests.find((r) => r.path === '/api/writing/plan/setTarget')!.json).toEqual({ targetWords: 2550 })
    expect(plan.targetWords).toBe(2550)
    expect(plan.settingsVisible).toBe(false)
    expect(toasts).toEqual([])
  })

  it('shows the failure once with the service text, or the fallback, and keeps the dialog', async () => {
    const plan = await started()
    plan.openSettings()
    server.route('POST', '/api/writing/plan/setTarget', (_req, res) => sendJson(res, { code: 400, msg: '计划字数不正确' }))
    expect(await plan.submitTarget(100)).toBe(false)
    server.route('POST', '/api/writing/plan/setTarget', (_req, res) => {
      res.writeHead(500)
      res.end('')
    })
    expect(await plan.submitTarget(100)).toBe(false)
    expect(toasts).toEqual([
      { kind: 'error', text: '计划字数不正确' },
      { kind: 'error', text: '更新计划失败' },
    ])
    expect(plan.targetWords).toBe(3000)
    expect(plan.settingsVisible).toBe(true)
  })
})

describe('panel position and figures', () => {
  it('keeps the panel position under its own key', async () => {
    const plan = useWritingPlanStore()
    expect(plan.panelPosition).toEqual({ x: 32, y: 120 })
    plan.setPanelPosition({ x: 200, y: 300 })
    await eventually(() => expect(JSON.parse(localStorage.getItem(PLAN_STORAGE_KEY)!)).toEqual({ panelPosition: { x: 200, y: 300 } }))
    setActivePinia(createPinia())
    expect(useWritingPlanStore().panelPosition).toEqual({ x: 200, y: 300 })
  })

  it.each([
    [0, 0, 0],
    [500, 0, 0],
    [0, 1000, 0],
    [333, 1000, 33],
    [1500, 1000, 100],
  ])('progress of %i words against %i is %i %%', (today, target, expected) => {
    expect(planProgress(today, target)).toBe(expected)
  })

  it('formats durations as HH:MM:SS', () => {
    expect(formatDuration(0)).toBe('00:00:00')
    expect(formatDuration(3725)).toBe('01:02:05')
    expect(formatDuration(-5)).toBe('00:00:00')
  })
})
