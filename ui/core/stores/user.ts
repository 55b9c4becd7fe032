// The session store: tokens, profile, dialog state. Persisted under "mz-user" after every change
// and read back when the window's interface starts.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { rewriteUploadUrl } from '../uploadUrl'

export const USER_STORAGE_KEY = 'mz-user'

export interface UserInfo {
  id?: number | string
  userId?: number | string
  uid?: number | string
  nickname: string
  avatar: string
  points: number
  level?: number
  memberExpireTime?: string
  /** Further profile fields the service sends are kept as they came. */
  [key: string]: unknown
}

export interface DailyProgress {
  current: number
  target: number
  reward: number
}

export interface UserStatistics {
  totalWords: number
  days: number
  works: number
  aiUsage: number
}

export const defaultUserInfo = (): UserInfo => ({ nickname: '墨栈用户', avatar: '', points: 0 })
const defaultDailyProgress = (): DailyProgress => ({ current: 3730, target: 5000, reward: 20 })
const defaultStatistics = (): UserStatistics => ({ totalWords: 10000, days: 4, works: 1, aiUsage: 0 })

interface Persisted {
  token?: unknown
  refreshToken?: unknown
  userInfo?: unknown
  isLoggedIn?: unknown
  dailyProgress?: unknown
  statistics?: unknown
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function readPersisted(): Persisted {
  try {
    const raw = globalThis.localStorage?.getItem(USER_STORAGE_KEY)
    if (!raw) return {}
    const parsed = JSON.parse(raw)
    return isRecord(parsed) ? parsed : {}
  } catch (err) {
    console.warn('[user] stored session unreadable, starting signed out', err)
    return {}
  }
}

function mergeNumbers<T extends object>(defaults: T, saved: unknown): T {
  if (!isRecord(saved)) return defaults
  const out: Record<string, unknown> = { ...(defaults as Record<string, unknown>) }
  for (const key of Object.keys(out)) {
    if (typeof saved[key] === 'number' && Number.isFinite(saved[key])) out[key] = saved[key]
  }
  return out as T
}

export const useUserStore = defineStore('user', () => {
  const saved = readPersisted()

  const userInfo = ref<UserInfo>({ ...defaultUserInfo(), ...(isRecord(saved.userInfo) ? saved.userInfo : {}) })
  const token = ref(typeof saved.token === 'string' ? saved.token : '')
  const refreshToken = ref(typeof saved.refreshToken === 'string' ? saved.refreshToken : '')
  const isLoggedIn = ref(saved.isLoggedIn === true)
  const showLoginModal = ref(false)
  const redirectPath = ref('')
  const dailyProgress = ref<DailyProgress>(mergeNumbers(defaultDailyProgress(), saved.dailyProgress))
  const statistics = ref<UserStatistics>(mergeNumbers(defaultStatistics(), saved.statistics))

  const avatarUrl = computed(() => rewriteUploadUrl(userInfo.value.avatar))
  /** Signed in means both the flag and a token; every check in the program uses this pair. */
  const signedIn = computed(() => isLoggedIn.value && Boolean(token.value))

  function setToken(nextToken: string, nextRefreshToken: string): void {
    token.value = nextToken ?? ''
    refreshToken.value = nextRefreshToken ?? ''
  }

  function setUserInfo(profile: unknown): void {
    if (!isRecord(profile)) return
    const copy: Record<string, unknown> = { ...profile }
    delete copy.taskReward
    if ('avatar' in copy) {
      copy.avatar = typeof copy.avatar === 'string' ? rewriteUploadUrl(copy.avatar) : ''
    }
    userInfo.value = { ...userInfo.value, ...copy }
  }

  function login(nextToken: string, nextRefreshToken: string, profile: unknown): void {
    setToken(nextToken, nextRefreshToken)
    isLoggedIn.value = true
    setUserInfo(profile)
    showLoginModal.value = false
  }

  function logout(): void {
    token.value = ''
    refreshToken.value = ''
    isLoggedIn.value = false
    userInfo.value = defaultUserInfo()
  }

  function updatePoints(points: number): void {
    userInfo.value = { ...userInfo.value, points }
  }

  function updateDailyProgress(current: number): void {
    dailyProgress.value = { ...dailyProgress.value, current }
  }

  function persist(): void {
    try {
      globalThis.localStorage?.setItem(
        USER_STORAGE_KEY,
        JSON.stringify({
          token: token.value,
          refreshToken: refreshToken.value,
          userInfo: userInfo.value,
          isLoggedIn: isLoggedIn.value,
          dailyProgress: dailyProgress.value,
          statistics: statistics.value,
        }),
      )
    } catch (err) {
      console.warn('[user] session could not be stored', err)
    }
  }

  watch([token, refreshToken, userInfo, isLoggedIn, dailyProgress, statistics], persist, {
    deep: true,
    flush: 'sync',
  })

  return {
    userInfo,
    token,
    refreshToken,
    isLoggedIn,
    showLoginModal,
    redirectPath,
    dailyProgress,
    statistics,
    avatarUrl,
    signedIn,
    setToken,
    setUserInfo,
    login,
    logout,
    updatePoints,
    updateDailyProgress,
  }
})
