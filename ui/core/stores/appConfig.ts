// The public configuration the service hands out before the interface mounts. Every field has a
// safe default that also applies when the request fails or a field is missing or malformed.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { request } from '@/core/request'

export interface PublicConfig {
  auth: {
    smsEnabled: boolean
    passwordLoginEnabled: boolean
    inviteRegisterEnabled: boolean
    inviteRegisterRequired: boolean
    resetPasswordMode: string
    passwordMinLength: number
    wxWebLoginEnabled: boolean
    qqWebLoginEnabled: boolean
  }
  wallet: {
    rechargeEnabled: boolean
    rechargeClosedText: string
  }
  upload: {
    enabled: boolean
    limits: Record<string, unknown>
  }
  ai: {
    aiEnabled: boolean
  }
}

export function defaultPublicConfig(): PublicConfig {
  return {
    auth: {
      smsEnabled: false,
      passwordLoginEnabled: true,
      inviteRegisterEnabled: true,
      inviteRegisterRequired: true,
      resetPasswordMode: 'admin_only',
      passwordMinLength: 8,
      wxWebLoginEnabled: false,
      qqWebLoginEnabled: false,
    },
    wallet: { rechargeEnabled: false, rechargeClosedText: '充值暂未开放' },
    upload: { enabled: true, limits: {} },
    ai: { aiEnabled: true },
  }
}

type Raw = Record<string, unknown>

function section(raw: unknown, key: string): Raw {
  if (!raw || typeof raw !== 'object') return {}
  const v = (raw as Raw)[key]
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Raw) : {}
}

/** true, a non-zero number or a non-empty text. */
function trueLike(v: unknown): boolean {
  if (v === true) return true
  if (typeof v === 'number') return v !== 0 && !Number.isNaN(v)
  if (typeof v === 'string') return v.length > 0
  return false
}
/** Only the boolean false switches off. */
function onUnlessFalse(v: unknown): boolean {
  return v !== false
}
function textOr(v: unknown, fallback: string): string {
  if (v === undefined || v === null) return fallback
  const s = typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : ''
  return s ? s : fallback
}
function numberOr(v: unknown, fallback: number): number {
  if (v === undefined || v === null || v === '') return fallback
  const n = typeof v === 'number' ? v : Number(v)
  return Number.isFinite(n) && n !== 0 ? n : fallback
}

/** Reads the service's raw configuration into the typed form with its defaults. */
export function readPublicConfig(raw: unknown): PublicConfig {
  const d = defaultPublicConfig()
  const auth = section(raw, 'auth')
  const wallet = section(raw, 'wallet')
  const upload = section(raw, 'upload')
  const ai = section(raw, 'ai')
  const limits = upload.limits
  return {
    auth: {
      smsEnabled: trueLike(auth.smsEnabled),
      passwordLoginEnabled: onUnlessFalse(auth.passwordLoginEnabled),
      inviteRegisterEnabled: onUnlessFalse(auth.inviteRegisterEnabled),
      inviteRegisterRequired: onUnlessFalse(auth.inviteRegisterRequired),
      resetPasswordMode: textOr(auth.resetPasswordMode, d.auth.resetPasswordMode),
      passwordMinLength: numberOr(auth.passwordMinLength, d.auth.passwordMinLength),
      wxWebLoginEnabled: trueLike(auth.wxWebLoginEnabled),
      qqWebLoginEnabled: trueLike(auth.qqWebLoginEnabled),
    },
    wallet: {
      rechargeEnabled: trueLike(wallet.rechargeEnabled),
      rechargeClosedText: textOr(wallet.rechargeClosedText, d.wallet.rechargeClosedText),
    },
    upload: {
      enabled: onUnlessFalse(upload.enabled),
      limits: limits && typeof limits === 'object' && !Array.isArray(limits) ? { ...(limits as Raw) } : {},
    },
    ai: { aiEnabled: onUnlessFalse(ai.aiEnabled) },
  }
}

export function getPublicConfig() {
  return request.get('/base/comm/publicConfig', undefined, { loading: false, cancel: false, silentError: true })
}

export const useAppConfigStore = defineStore('app-config', () => {
  const config = ref<PublicConfig>(defaultPublicConfig())
  const loaded = ref(false)
  const loading = ref(false)

  function setConfig(raw: unknown): PublicConfig {
    config.value = readPublicConfig(raw)
    loaded.value = true
    return config.value
  }

  async function initPublicConfig(): Promise<PublicConfig> {
    if (loading.value) return config.value
    loading.value = true
    try {
      const reply = (await getPublicConfig()) as { data?: unknown } | undefined
      setConfig(reply?.data)
    } catch (err) {
      console.warn('[app-config] public configuration unavailable, using defaults', err)
      setConfig(undefined)
    } finally {
      loading.value = false
    }
    return config.value
  }

  return { config, loaded, loading, setConfig, initPublicConfig }
})
