// The writing plan of the open book: characters typed in this session and today, the time spent on
// the page and the idle part of it. Increments are reported to the service every 30 s; a failed
// report keeps its increments for the next one. Only the plan panel's position is kept on disk.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { planReport, planSetTarget, planSummary, type PlanReport } from '@/core/api/writingPlan'
import { localDate } from '@/core/auth/dailyRefresh'
import { showErrorToast } from '@/core/request'
import { useUserStore } from '@/core/stores/user'

export const PLAN_STORAGE_KEY = 'mz-writing-plan'
export const TICK_MS = 1000
export const REPORT_MS = 30000
/** Typing keeps the author busy for this long; after it the time counts as idle. */
export const IDLE_AFTER_MS = 2000

export interface PanelPosition {
  x: number
  y: number
}

const DEFAULT_POSITION: PanelPosition = { x: 32, y: 120 }

function readPosition(): PanelPosition {
  try {
    const raw = globalThis.localStorage?.getItem(PLAN_STORAGE_KEY)
    const saved = raw ? JSON.parse(raw) : null
    const pos = saved?.panelPosition
    if (pos && Number.isFinite(pos.x) && Number.isFinite(pos.y)) return { x: pos.x, y: pos.y }
  } catch (err) {
    console.warn('[plan] stored panel position unreadable', err)
  }
  return { ...DEFAULT_POSITION }
}

function isExpired(err: unknown): boolean {
  const e = err as { code?: unknown; statusCode?: unknown } | null
  return !!e && (e.code === 401 || e.code === '401' || e.statusCode === 401)
}

function finite(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  return typeof n === 'number' && Number.isFinite(n) ? n : null
}

/** Seconds as HH:MM:SS (hours may exceed 99). */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0))
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`
}

/** Progress in percent: 0 without a target or without words, else at most 100. */
export function planProgress(today: number, target: number): number {
  if (!(target > 0) || !(today > 0)) return 0
  return Math.min(100, Math.round((today / target) * 100))
}

export const useWritingPlanStore = defineStore('mz-writing-plan', () => {
  const session = useUserStore()

  const targetWords = ref(0)
  const todayWords = ref(0)
  const sessionWords = ref(0)
  const staySeconds = ref(0)
  const idleSecondsTotal = ref(0)
  const writingSeconds = ref(0)
  const lastTickAt = ref(0)
  const stayCarryMs = ref(0)
  const idleCarryMs = ref(0)
  const lastTypingAt = ref(0)
  const trackingStarted = ref(false)
  const pendingWords = ref(0)
  const pendingStaySeconds = ref(0)
  const pendingIdleSeconds = ref(0)
  const bookId = ref<string | number | null>(null)
  const lastSummaryDate = ref('')
  const planPanelVisible = ref(false)
  const settingsVisible = ref(false)
  const panelPosition = ref<PanelPosition>(readPosition())
  const summaryLoading = ref(false)
  const isPageActive = ref(true)

  const progress = computed(() => planProgress(todayWords.value, targetWords.value))
  const remaining = computed(() => (targetWords.value > 0 ? Math.max(0, targetWords.value - todayWords.value) : 0))
  const idleSeconds = computed(() => Math.max(0, idleSecondsTotal.value))

  watch(
    panelPosition,
    (pos) => {
      try {
        globalThis.localStorage?.setItem(PLAN_STORAGE_KEY, JSON.stringify({ panelPosition: pos }))
      } catch (err) {
        console.warn('[plan] panel position could not be stored', err)
      }
    },
    { deep: true },
  )

  // Each start and end opens a new generation: a report of the previous one that fails late must
  // not add its increments to the next book, and a start still waiting for its summary must not
  // restart the timers after the page has gone.
  let generation = 0
  let tickTimer: ReturnType<typeof setInterval> | null = null
  let reportTimer: ReturnType<typeof setInterval> | null = null

  const ready = () => session.signedIn && !session.showLoginModal

  function stopTimers() {
    if (tickTimer !== null) clearInterval(tickTimer)
    if (reportTimer !== null) clearInterval(reportTimer)
    tickTimer = null
    reportTimer = null
  }

  /** Signed out or asked to sign in: nothing counts until the author types again. */
  function pause() {
    stopTimers()
    settingsVisible.value = false
    lastTickAt.value = 0
    stayCarryMs.value = 0
    idleCarryMs.value = 0
    trackingStarted.value = false
  }

  function ensureTimers() {
    if (tickTimer === null) {
      lastTickAt.value = Date.now()
      tickTimer = setInterval(tick, TICK_MS)
    }
    if (reportTimer === null) {
      reportTimer = setInterval(() => {
        flushReport(false).catch((err) => console.warn('flush report failed', err))
      }, REPORT_MS)
    }
  }

  function resetSession() {
    sessionWords.value = 0
    staySeconds.value = 0
    idleSecondsTotal.value = 0
    writingSeconds.value = 0
    stayCarryMs.value = 0
    idleCarryMs.value = 0
    trackingStarted.value = false
    lastTypingAt.value = 0
  }

  function tick() {
    if (!ready()) return pause()
    const now = Date.now()
    const last = lastTickAt.value
    const elapsed = last > 0 ? Math.max(0, now - last) : 0
    lastTickAt.value = now
    if (!trackingStarted.value) {
      stayCarryMs.value = 0
      idleCarryMs.value = 0
      return
    }
    const stay = stayCarryMs.value + elapsed
    const staySecs = Math.floor(stay / 1000)
    staySeconds.value += staySecs
    pendingStaySeconds.value += staySecs
    stayCarryMs.value = stay - staySecs * 1000

    const idleStart = lastTypingAt.value + IDLE_AFTER_MS
    const from = Math.max(now - elapsed, idleStart)
    const idlePart = now < idleStart ? 0 : now - from
    const idle = idleCarryMs.value + idlePart
    const idleSecs = Math.floor(idle / 1000)
    idleSecondsTotal.value += idleSecs
    pendingIdleSeconds.value += idleSecs
    idleCarryMs.value = idle - idleSecs * 1000

    writingSeconds.value = Math.max(0, staySeconds.value - idleSecondsTotal.value)
  }

  async function fetchSummary(date?: string): Promise<void> {
    if (!ready()) return pause()
    if (summaryLoading.value) return
    const day = date || localDate()
    lastSummaryDate.value = day
    summaryLoading.value = true
    try {
      const reply = await planSummary({ date: day })
      const data: Partial<Record<'targetWords' | 'todayWords', unknown>> = reply?.data ?? {}
      const target = finite(data.targetWords)
      if (target !== null) targetWords.value = target
      todayWords.value = finite(data.todayWords) ?? 0
    } catch (err) {
      console.warn('加载写作计划失败', err)
      if (isExpired(err)) pause()
    } finally {
      summaryLoading.value = false
    }
  }

  async function bootstrap(id: string | number): Promise<void> {
    const started = ++generation
    bookId.value = id
    pendingWords.value = 0
    pendingStaySeconds.value = 0
    pendingIdleSeconds.value = 0
    resetSession()
    if (!ready()) return pause()
    await fetchSummary()
    // Torn down (or started for another book) while the summary was on its way.
    if (started !== generation) return
    if (!ready()) return pause()
    isPageActive.value = typeof document === 'undefined' ? true : document.visibilityState !== 'hidden'
    stopTimers()
    ensureTimers()
  }

  function teardown(): Promise<boolean> {
    generation += 1
    stopTimers()
    const sent = flushReport(true)
    resetSession()
    return sent
  }

  function notifyTyping() {
    if (!ready()) return pause()
    ensureTimers()
    lastTypingAt.value = Date.now()
    trackingStarted.value = true
  }

  function addWords(count: number) {
    if (!ready()) return pause()
    ensureTimers()
    const n = Math.trunc(Number(count))
    if (!Number.isFinite(n) || n === 0) return
    if (n > 0) {
      sessionWords.value += n
      todayWords.value += n
      pendingWords.value += n
      return
    }
    // Deleting more than this session typed never lowers what was written before it.
    const removed = Math.min(-n, sessionWords.value)
    if (removed === 0) return
    sessionWords.value = Math.max(0, sessionWords.value - removed)
    todayWords.value = Math.max(0, todayWords.value - removed)
    pendingWords.value -= removed
  }

  function setPageActive(active: boolean) {
    isPageActive.value = active
    if (!active) void flushReport(true)
  }

  /**
   * Sends the increments not yet reported. Resolves false when nothing could be sent; an unforced
   * report passes a service failure on, a forced one fails quietly.
   */
  async function flushReport(force = false): Promise<boolean> {
    if (pendingWords.value === 0 && pendingStaySeconds.value === 0 && pendingIdleSeconds.value === 0) return true
    if (!ready()) {
      pause()
      return false
    }
    if (bookId.value === null || bookId.value === '') return false
    const report: PlanReport = {
      words: pendingWords.value,
      staySeconds: pendingStaySeconds.value,
      writingSeconds: Math.max(0, pendingStaySeconds.value - pendingIdleSeconds.value),
      bookId: Number(bookId.value),
      date: lastSummaryDate.value || localDate(),
    }
    pendingWords.value = 0
    pendingStaySeconds.value = 0
    pendingIdleSeconds.value = 0
    const sentIn = generation
    try {
      await planReport(report)
      return true
    } catch (err) {
      if (sentIn !== generation) {
        console.warn('flush report failed', err)
        return false
      }
      pendingWords.value += report.words
      pendingStaySeconds.value += report.staySeconds
      pendingIdleSeconds.value += report.staySeconds - report.writingSeconds
      if (isExpired(err)) {
        pause()
        return false
      }
      if (force) {
        console.warn('flush report failed', err)
        return false
      }
      throw err
    }
  }

  function togglePanel(visible?: boolean) {
    planPanelVisible.value = typeof visible === 'boolean' ? visible : !planPanelVisible.value
  }

  function openSettings() {
    if (!ready()) return pause()
    settingsVisible.value = true
  }

  async function submitTarget(value: number): Promise<boolean> {
    if (!ready()) {
      pause()
      return false
    }
    const n = Math.max(0, Math.round(Number(value) || 0))
    try {
      await planSetTarget({ targetWords: n })
      targetWords.value = n
      // The status bar's plan entry shows the new target at once: no toast over the toolbar.
      settingsVisible.value = false
      return true
    } catch (err) {
      if (isExpired(err)) pause()
      else showErrorToast(err, '更新计划失败')
      return false
    }
  }

  function setPanelPosition(pos: PanelPosition) {
    panelPosition.value = { x: pos.x, y: pos.y }
  }

  return {
    targetWords,
    todayWords,
    sessionWords,
    staySeconds,
    idleSecondsTotal,
    writingSeconds,
    lastTickAt,
    stayCarryMs,
    idleCarryMs,
    lastTypingAt,
    trackingStarted,
    pendingWords,
    pendingStaySeconds,
    pendingIdleSeconds,
    bookId,
    lastSummaryDate,
    planPanelVisible,
    settingsVisible,
    panelPosition,
    summaryLoading,
    isPageActive,
    progress,
    remaining,
    idleSeconds,
    timersRunning: () => tickTimer !== null || reportTimer !== null,
    pause,
    tick,
    bootstrap,
    teardown,
    notifyTyping,
    addWords,
    setPageActive,
    flushReport,
    fetchSummary,
    togglePanel,
    openSettings,
    submitTarget,
    setPanelPosition,
  }
})
