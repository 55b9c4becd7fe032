// The sign-in guard: pages marked `requiresAuth` stay behind the sign-in dialog.
import type { RouteLocationNormalized, Router } from 'vue-router'
import { doneProgress, startProgress } from './progress'

export interface GuardSession {
  isLoggedIn: boolean
  token: string
  redirectPath: string
  showLoginModal: boolean
}

export function isSignedIn(session: Pick<GuardSession, 'isLoggedIn' | 'token'>): boolean {
  return !!session.isLoggedIn && typeof session.token === 'string' && session.token.length > 0
}

/**
 * Decides one navigation. Returns true to let it pass, or the address to go to instead; a refusal
 * also records where the author wanted to go and raises the sign-in dialog.
 */
export function guardNavigation(
  to: Pick<RouteLocationNormalized, 'fullPath' | 'meta' | 'matched'>,
  session: GuardSession,
): true | string {
  const needsAuth = to.matched.some((r) => r.meta?.requiresAuth) || !!to.meta?.requiresAuth
  if (needsAuth && !isSignedIn(session)) {
    session.redirectPath = to.fullPath
    session.showLoginModal = true
    return '/'
  }
  return true
}

export function installGuard(router: Router, session: () => GuardSession): void {
  router.beforeEach((to) => {
    startProgress()
    const verdict = guardNavigation(to, session())
    if (verdict !== true) doneProgress()
    return verdict
  })
  router.afterEach(() => {
    doneProgress()
  })
  router.onError(() => {
    doneProgress()
  })
}
