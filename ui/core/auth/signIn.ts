// Everything a sign-in method shares: the platform word, the reply checks and the completion that
// fetches the profile, returns the author to where they were and announces the restored session.
import { nextTick } from 'vue'
import type { Router } from 'vue-router'
import { userInfoPerson, type LoginPlatform } from '../api/user'
import { isDesktop } from '../desktop'
import { toast } from '../notify'
import { useUserStore } from '../stores/user'
import { emitWindowEvent } from '../windowEvents'

export const INVITE_CODE_KEY = 'MZ_INVITE_CODE'

export function loginPlatform(): LoginPlatform {
  return isDesktop() ? 'desktop' : 'web'
}

export interface SignInPair {
  token: string
  refreshToken: string
  taskReward?: { rewardPoints?: unknown } | null
}

/** A sign-in reply is used only when it holds both tokens as texts. */
type Fields = Record<string, unknown>

/** The reply's `data` as plain fields, whatever a (possibly wrong) service address answered. */
function dataOf(reply: unknown): Fields | null {
  const data = (reply as { data?: unknown } | null | undefined)?.data
  return data && typeof data === 'object' ? (data as Fields) : null
}

export function readSignInReply(reply: unknown): SignInPair {
  const data = dataOf(reply)
  if (!data || typeof data.token !== 'string' || typeof data.refreshToken !== 'string') {
    throw new Error('登录服务返回异常，请检查服务地址')
  }
  return { token: data.token, refreshToken: data.refreshToken, taskReward: (data.taskReward as SignInPair['taskReward']) ?? null }
}

export function readAuthUrlReply(reply: unknown): { state: string; url: string } {
  const data = dataOf(reply)
  if (!data || typeof data.state !== 'string' || typeof data.url !== 'string') {
    throw new Error('授权服务返回异常，请检查服务地址')
  }
  return { state: data.state, url: data.url }
}

export function rewardPointsOf(reward: unknown): number {
  const points = (reward as { rewardPoints?: unknown } | null | undefined)?.rewardPoints
  const n = typeof points === 'number' ? points : Number(points)
  return Number.isFinite(n) ? n : 0
}

export function showRewardToast(reward: unknown): void {
  const points = rewardPointsOf(reward)
  if (points > 0) toast.success(`每日首次登录奖励 +${points} 积分`)
}

export async function completeSignIn(pair: SignInPair, router?: Router | null): Promise<void> {
  const store = useUserStore()
  store.setToken(pair.token, pair.refreshToken)
  let profileReply: unknown
  try {
    profileReply = await userInfoPerson()
  } catch (err) {
    store.logout()
    throw err
  }
  const profile = dataOf(profileReply) ?? {}
  const reward = pair.taskReward ?? profile.taskReward ?? null
  store.login(pair.token, pair.refreshToken, profile)
  try {
    localStorage.removeItem(INVITE_CODE_KEY)
  } catch {
    /* storage unavailable: nothing to clear */
  }
  showRewardToast(reward)
  const target = store.redirectPath
  if (target && router) {
    try {
      await router.push(target)
    } catch (err) {
      console.warn('[sign-in] could not open the page that asked for sign-in', err)
    }
  }
  store.redirectPath = ''
  await nextTick()
  emitWindowEvent('mz-auth-restored')
}
