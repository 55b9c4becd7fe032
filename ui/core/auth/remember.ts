// The remembered sign-in: the phone number in local storage, the password in the system's
// protected credential store through the host. Outside the host only the phone is remembered.
import { invoke, isDesktop } from '../desktop'

export const REMEMBER_KEY = 'MZ_LOGIN_REMEMBER'

export interface RememberedSignIn {
  phone: string
  password: string
}

function encodeEntry(value: object): string {
  const uri = encodeURIComponent(JSON.stringify(value))
  return btoa(uri)
}

function decodeEntry(raw: string): Record<string, unknown> | null {
  try {
    const parsed = JSON.parse(decodeURIComponent(atob(raw)))
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null
  } catch {
    return null
  }
}

async function storeSecret(password: string): Promise<void> {
  if (!isDesktop()) return
  await invoke('credential_store', { entry: REMEMBER_KEY, secret: password })
}

async function readSecret(): Promise<string> {
  if (!isDesktop()) return ''
  const secret = await invoke<unknown>('credential_read', { entry: REMEMBER_KEY })
  return typeof secret === 'string' ? secret : ''
}

async function removeSecret(): Promise<void> {
  if (!isDesktop()) return
  await invoke('credential_remove', { entry: REMEMBER_KEY })
}

export async function rememberSignIn(phone: string, password: string): Promise<void> {
  localStorage.setItem(REMEMBER_KEY, encodeEntry({ phone: phone.trim(), updatedAt: Date.now() }))
  try {
    await storeSecret(password)
  } catch (err) {
    console.warn('[remember] password not kept: credential store unavailable', err)
  }
}

export async function forgetSignIn(): Promise<void> {
  localStorage.removeItem(REMEMBER_KEY)
  try {
    await removeSecret()
  } catch (err) {
    console.warn('[remember] stored password could not be removed', err)
  }
}

/**
 * The remembered phone, read from local storage alone (null when none): at hand at once, while the
 * password may wait on the system's credential store (a keyring waiting to be unlocked).
 */
export function rememberedPhone(): string | null {
  const raw = localStorage.getItem(REMEMBER_KEY)
  const entry = raw ? decodeEntry(raw) : null
  return entry && typeof entry.phone === 'string' ? entry.phone : null
}

/** The remembered phone and password, or null when nothing (usable) is remembered. */
export async function loadRememberedSignIn(): Promise<RememberedSignIn | null> {
  const raw = localStorage.getItem(REMEMBER_KEY)
  if (!raw) return null
  const entry = decodeEntry(raw)
  if (!entry || typeof entry.phone !== 'string') {
    localStorage.removeItem(REMEMBER_KEY)
    return null
  }
  const phone = entry.phone
  if (typeof entry.password === 'string') {
    // Older entries carried the password itself: move it into the protected store.
    const legacy = entry.password
    const updatedAt = typeof entry.updatedAt === 'number' ? entry.updatedAt : Date.now()
    localStorage.setItem(REMEMBER_KEY, encodeEntry({ phone, updatedAt }))
    try {
      await storeSecret(legacy)
    } catch (err) {
      console.warn('[remember] password not moved: credential store unavailable', err)
    }
    return { phone, password: isDesktop() ? legacy : '' }
  }
  let password = ''
  try {
    password = await readSecret()
  } catch (err) {
    console.warn('[remember] stored password unavailable', err)
  }
  return { phone, password }
}
