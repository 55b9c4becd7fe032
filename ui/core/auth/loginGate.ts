// The login gate: feature pages ask it before an action that needs an account.
import { useUserStore } from '../stores/user'

function currentFullPath(): string {
  if (typeof window === 'undefined' || !window.location) return '/'
  const { pathname, search, hash } = window.location
  return `${pathname || '/'}${search || ''}${hash || ''}`
}

/** True when signed in; otherwise records where to return, raises the sign-in dialog and answers false. */
export function ensureLogin(redirect?: string): boolean {
  const store = useUserStore()
  if (store.isLoggedIn && store.token) return true
  store.redirectPath = redirect ?? currentFullPath()
  store.showLoginModal = true
  return false
}

export function openLoginDialog(redirect?: string): void {
  const store = useUserStore()
  if (redirect !== undefined) store.redirectPath = redirect
  store.showLoginModal = true
}

export function isSignedIn(): boolean {
  const store = useUserStore()
  return store.isLoggedIn && Boolean(store.token)
}
