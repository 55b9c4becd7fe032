// The daily user-info refresh: once per local day the profile (points, level) is fetched quietly,
// at start, at 00:00:05 each night, and when the window comes back into view.
import { watch } from 'vue'
import { userInfoPerson } from '../api/user'
import { useUserStore } from '../stores/user'
import { showRewardToast } from './signIn'

export function localDate(at: Date = new Date()): string {
  const y = at.getFullYear()
  const m = String(at.getMonth() + 1).padStart(2, '0')
  const d = String(at.getDate()).padStart(2, '0')
  return `${y}-${m}-${d}`
}

/** Milliseconds until 00:00:05 of the next local day, never less than 1000. */
export function delayUntilNextRun(now: Date = new Date()): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 5, 0)
  return Math.max(1000, next.getTime() - now.getTime())
}

export interface DailyRefresh {
  refresh(): Promise<void>
  stop(): void
}

export function startDailyUserInfoRefresh(): DailyRefresh {
  const store = useUserStore()
  let lastDate = ''
  let running: Promise<void> | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  let stopped = false

  const signedIn = () => store.isLoggedIn && Boolean(store.token)

  function refresh(): Promise<void> {
    if (running) return running
    if (!signedIn() || localDate() === lastDate) return Promise.resolve()
    const today = localDate()
    running = (async () => {
      try {
        const reply = await userInfoPerson({ loading: false, cancel: false, silentError: true })
        // The profile is checked before use: a wrong service address may answer anything.
        const profile: unknown = reply?.data
        if (profile && typeof profile === 'object') {
          store.setUserInfo(profile)
          showRewardToast((profile as { taskReward?: unknown }).taskReward)
        }
        lastDate = today
      } catch (err) {
        console.warn('[user] daily profile refresh failed', err)
      } finally {
        running = null
      }
    })()
    return running
  }

  function cancelTimer(): void {
    if (timer) clearTimeout(timer)
    timer = null
  }

  function schedule(): void {
    cancelTimer()
    if (stopped) return
    timer = setTimeout(() => {
      timer = null
      void refresh()
      schedule()
    }, delayUntilNextRun())
  }

  function refreshAndSchedule(): void {
    if (stopped) return
    void refresh()
    schedule()
  }

  const onVisible = () => {
    if (document.visibilityState === 'visible') refreshAndSchedule()
  }
  const onFocus = () => refreshAndSchedule()

  const stopWatch = watch(
    () => [store.isLoggedIn, store.token] as const,
    () => {
      lastDate = ''
      if (signedIn()) refreshAndSchedule()
      else cancelTimer()
    },
    { immediate: true },
  )
  document.addEventListener('visibilitychange', onVisible)
  window.addEventListener('focus', onFocus)

  return {
    refresh,
    stop() {
      stopped = true
      stopWatch()
      cancelTimer()
      document.removeEventListener('visibilitychange', onVisible)
      window.removeEventListener('focus', onFocus)
    },
  }
}
