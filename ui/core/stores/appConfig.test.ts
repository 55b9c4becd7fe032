import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'

const get = vi.fn()
vi.mock('@/core/request', () => ({ request: { get: (...args: unknown[]) => get(...args) } }))

const { defaultPublicConfig, readPublicConfig, useAppConfigStore } = await import('./appConfig')

describe('public configuration', () => {
  beforeEach(() => {
    get.mockReset()
    setActivePinia(createPinia())
  })

  it.each([
    ['nothing', undefined, {}],
    ['not an object', 'garbage', {}],
    ['min length 0', { auth: { passwordMinLength: 0 } }, {}],
    ['min length text', { auth: { passwordMinLength: '12' } }, { 'auth.passwordMinLength': 12 }],
    ['min length not a number', { auth: { passwordMinLength: 'abc' } }, {}],
    ['sms true-like number', { auth: { smsEnabled: 1 } }, { 'auth.smsEnabled': true }],
    ['sms true-like text', { auth: { smsEnabled: 'yes' } }, { 'auth.smsEnabled': true }],
    ['sms zero', { auth: { smsEnabled: 0 } }, {}],
    ['sms empty text', { auth: { wxWebLoginEnabled: '', qqWebLoginEnabled: 'on' } }, { 'auth.qqWebLoginEnabled': true }],
    ['only boolean false switches off', { auth: { passwordLoginEnabled: 0, inviteRegisterEnabled: 'false', inviteRegisterRequired: false } }, { 'auth.inviteRegisterRequired': false }],
    ['empty reset mode', { auth: { resetPasswordMode: '' } }, {}],
    ['reset mode', { auth: { resetPasswordMode: 'sms' } }, { 'auth.resetPasswordMode': 'sms' }],
    ['wallet missing', { auth: {} }, {}],
    ['wallet on', { wallet: { rechargeEnabled: true, rechargeClosedText: '维护中' } }, { 'wallet.rechargeEnabled': true, 'wallet.rechargeClosedText': '维护中' }],
    ['upload limits', { upload: { enabled: false, limits: { avatar: { maxSizeMB: 2 } } } }, { 'upload.enabled': false, 'upload.limits': { avatar: { maxSizeMB: 2 } } }],
    ['upload limits array', { upload: { limits: [1, 2] } }, {}],
    ['ai off', { ai: { aiEnabled: false } }, { 'ai.aiEnabled': false }],
  ])('reads %s', (_name, raw, changed: Record<string, unknown>) => {
    const expected = defaultPublicConfig() as unknown as Record<string, Record<string, unknown>>
    for (const [path, value] of Object.entries(changed)) {
      const [sec, field] = path.split('.')
      expected[sec][field] = value
    }
    expect(readPublicConfig(raw)).toEqual(expected)
  })

  it('loads once with loading and cancel off and takes the reply data', async () => {
    get.mockResolvedValue({ code: 200, data: { wallet: { rechargeEnabled: true } } })
    const store = useAppConfigStore()
    const cfg = await store.initPublicConfig()
    expect(get).toHaveBeenCalledTimes(1)
    expect(get.mock.calls[0][0]).toBe('/base/comm/publicConfig')
    expect(get.mock.calls[0][2]).toMatchObject({ loading: false, cancel: false })
    expect(cfg.wallet.rechargeEnabled).toBe(true)
    expect(store.loaded).toBe(true)
    expect(store.loading).toBe(false)
  })

  it('a failing request leaves the safe defaults and still finishes', async () => {
    get.mockRejectedValue(Object.assign(new Error('boom'), { code: 'ERR_NETWORK' }))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const store = useAppConfigStore()
    store.setConfig({ wallet: { rechargeEnabled: true } })
    const cfg = await store.initPublicConfig()
    expect(cfg).toEqual(defaultPublicConfig())
    expect(store.loaded).toBe(true)
    expect(store.loading).toBe(false)
  })

  it('a second call while loading answers the current configuration without a second request', async () => {
    let release: (v: unknown) => void = () => {}
    get.mockReturnValue(new Promise((r) => (release = r)))
    const store = useAppConfigStore()
    const first = store.initPublicConfig()
    const second = await store.initPublicConfig()
    expect(second).toEqual(defaultPublicConfig())
    expect(get).toHaveBeenCalledTimes(1)
    release({ data: { auth: { passwordMinLength: 10 } } })
    expect((await first).auth.passwordMinLength).toBe(10)
  })
})
