import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent } from 'vue'
import { DEFAULT_AUTH_SETTINGS, chooseTab, passwordSignInProblem, registrationProblem } from './validation'
import { REMEMBER_KEY, forgetSignIn, loadRememberedSignIn, rememberedPhone, rememberSignIn } from './remember'
import { onWindowEvent } from '../windowEvents'
import { completeSignIn, readAuthUrlReply, readSignInReply } from './signIn'
import { delayUntilNextRun, localDate, startDailyUserInfoRefresh } from './dailyRefresh'
import { ensureLogin } from './loginGate'
import { useUserStore } from '../stores/user'
import { resetRequestState } from '../request'
import { toast } from '../notify'
import { sendJson, eventually, startServer, useOrigin, type TestServer } from '../testing/httpServer'

/** The host's credential commands over an in-memory keyring, as the bridge contract describes them. */
function installBridge(fail = false) {
  const keyring = new Map<string, string>()
  ;(window as any).__MZ_IPC__ = {
    label: 'main',
    async invoke(cmd: string, args: any) {
      if (fail) throw '系统凭据服务不可用'
      if (cmd === 'credential_store') keyring.set(args.entry, args.secret)
      else if (cmd === 'credential_read') return keyring.get(args.entry) ?? null
      else if (cmd === 'credential_remove') keyring.delete(args.entry)
      else throw `Command ${cmd} not found`
      return null
    },
  }
  return keyring
}

const encode = (v: object) => btoa(encodeURIComponent(JSON.stringify(v)))

let server: TestServer
let toasts: { kind: string; text: string }[]

beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})
beforeEach(() => {
  useOrigin(server.origin)
  localStorage.clear()
  sessionStorage.clear()
  delete (window as any).__MZ_IPC__
  setActivePinia(createPinia())
  server.reset()
  resetRequestState()
  toasts = []
  for (const kind of ['error', 'warning', 'success'] as const) {
    vi.spyOn(toast, kind).mockImplementation((text: string) => {
      toasts.push({ kind, text })
    })
  }
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  delete (window as any).__MZ_IPC__
})

describe('sign-in checks', () => {
  const base = { phone: '13800000000', password: 'secret123', confirm: 'secret123', inviteCode: 'INV' }
  it.each([
    [{ inviteRegisterEnabled: false }, base, '注册暂未开放'],
    [{}, { ...base, phone: '  ' }, '请输入手机号'],
    [{}, { ...base, password: '', confirm: '' }, '请输入密码'],
    [{}, { ...base, password: '1234567', confirm: '1234567' }, '密码至少8位'],
    [{ passwordMinLength: 10 }, base, '密码至少10位'],
    [{}, { ...base, confirm: 'secret124' }, '两次输入的密码不一致'],
    [{}, { ...base, inviteCode: '   ' }, '请输入邀请码'],
    [{ inviteRegisterRequired: false }, { ...base, inviteCode: '' }, null],
  ])('registration with %o → %s', (overrides, form, want) => {
    expect(registrationProblem(form, { ...DEFAULT_AUTH_SETTINGS, ...overrides })).toBe(want)
  })

  it.each([
    [{ passwordLoginEnabled: false }, { phone: '1', password: '2' }, '密码登录暂未开放'],
    [{}, { phone: '', password: '2' }, '请输入手机号'],
    [{}, { phone: '1', password: '' }, '请输入密码'],
    [{}, { phone: '1', password: '2' }, null],
  ])('password sign-in with %o → %s', (overrides, form, want) => {
    expect(passwordSignInProblem(form, { ...DEFAULT_AUTH_SETTINGS, ...overrides })).toBe(want)
  })

  it('keeps the active tab on one that is switched on', () => {
    const s = DEFAULT_AUTH_SETTINGS
    expect(chooseTab('password', { ...s, passwordLoginEnabled: false })).toBe('register')
    expect(chooseTab('register', { ...s, inviteRegisterEnabled: false })).toBe('password')
    expect(chooseTab('register', { ...s, inviteRegisterEnabled: false, passwordLoginEnabled: false })).toBe('register')
    expect(chooseTab('register', s)).toBe('register')
  })

  it.each([
    [{ data: { token: 't', refreshToken: 'r' } }, true],
    [{ data: { token: 't' } }, false],
    [{ data: { token: 't', refreshToken: 5 } }, false],
    [{}, false],
    [null, false],
  ])('reply %o accepted: %s', (reply, ok) => {
    if (ok) expect(readSignInReply(reply)).toMatchObject({ token: 't', refreshToken: 'r' })
    else expect(() => readSignInReply(reply)).toThrow('登录服务返回异常，请检查服务地址')
  })

  it('refuses an address reply without state and url texts', () => {
    expect(readAuthUrlReply({ data: { state: 's', url: 'https://open.example/a' } }).state).toBe('s')
    expect(() => readAuthUrlReply({ data: { url: 'x' } })).toThrow('授权服务返回异常，请检查服务地址')
  })
})

describe('login gate', () => {
  it('answers yes when signed in, else records the route and raises the dialog', () => {
    const store = useUserStore()
    window.history.replaceState(null, '', '/novelRank?x=1')
    expect(ensureLogin()).toBe(false)
    expect(store.redirectPath).toBe('/novelRank?x=1')
    expect(store.showLoginModal).toBe(true)
    store.login('t', 'r', {})
    expect(store.showLoginModal).toBe(false)
    expect(ensureLogin('/myBooks')).toBe(true)
  })
})

describe('remembered sign-in', () => {
  it('keeps the phone in local storage and the password in the credential store', async () => {
    const keyring = installBridge()
    await rememberSignIn(' 13800000000 ', 'pa ss')
    const raw = localStorage.getItem(REMEMBER_KEY)!
    const entry = JSON.parse(decodeURIComponent(atob(raw)))
    expect(entry.phone).toBe('13800000000')
    expect(typeof entry.updatedAt).toBe('number')
    expect(raw).not.toContain('pa')
    expect(JSON.stringify(entry)).not.toContain('pa ss')
    expect(keyring.get(REMEMBER_KEY)).toBe('pa ss')
    await expect(loadRememberedSignIn()).resolves.toEqual({ phone: '13800000000', password: 'pa ss' })
    await forgetSignIn()
    expect(localStorage.getItem(REMEMBER_KEY)).toBeNull()
    expect(keyring.size).toBe(0)
    await expect(loadRememberedSignIn()).resolves.toBeNull()
  })

  it('moves a password found in an old entry into the credential store', async () => {
    const keyring = installBridge()
    localStorage.setItem(REMEMBER_KEY, encode({ phone: '139', password: 'old', updatedAt: 5 }))
    await expect(loadRememberedSignIn()).resolves.toEqual({ phone: '139', password: 'old' })
    expect(keyring.get(REMEMBER_KEY)).toBe('old')
    expect(JSON.parse(decodeURIComponent(atob(localStorage.getItem(REMEMBER_KEY)!)))).toEqual({ phone: '139', updatedAt: 5 })
  })

  it('outside the host remembers only the phone', async () => {
    await rememberSignIn('137', 'pw')
    await expect(loadRememberedSignIn()).resolves.toEqual({ phone: '137', password: '' })
    localStorage.setItem(REMEMBER_KEY, encode({ phone: '137', password: 'legacy' }))
    await expect(loadRememberedSignIn()).resolves.toEqual({ phone: '137', password: '' })
    expect(localStorage.getItem(REMEMBER_KEY)).not.toBeNull()
    expect(decodeURIComponent(atob(localStorage.getItem(REMEMBER_KEY)!))).not.toContain('legacy')
  })

  it.each([['%%%'], [btoa('not json')], [encode({ phone: 5 })], [encode(['137'])]])(
    'removes an undecodable entry %s',
    async (raw) => {
      localStorage.setItem(REMEMBER_KEY, raw)
      await expect(loadRememberedSignIn()).resolves.toBeNull()
      expect(localStorage.getItem(REMEMBER_KEY)).toBeNull()
    },
  )

  it('gives the phone at once while the credential store has not answered', async () => {
    let answer: (v: unknown) => void = () => {}
    ;(window as any).__MZ_IPC__ = { label: 'main', invoke: () => new Promise((r) => (answer = r)) }
    localStorage.setItem(REMEMBER_KEY, encode({ phone: '135', updatedAt: 1 }))
    expect(rememberedPhone()).toBe('135')
    const later = loadRememberedSignIn()
    answer('pw')
    await expect(later).resolves.toEqual({ phone: '135', password: 'pw' })
    localStorage.setItem(REMEMBER_KEY, '%%%')
    expect(rememberedPhone()).toBeNull()
    localStorage.removeItem(REMEMBER_KEY)
    expect(rememberedPhone()).toBeNull()
  })

  it('still remembers the phone when the credential service is unavailable', async () => {
    installBridge(true)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await rememberSignIn('136', 'pw')
    await expect(loadRememberedSignIn()).resolves.toEqual({ phone: '136', password: '' })
    expect(warn).toHaveBeenCalled()
  })
})

describe('sign-in completion', () => {
  function makeRouter() {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: defineComponent({ render: () => null }) },
        { path: '/myBooks', component: defineComponent({ render: () => null }) },
      ],
    })
    return router
  }

  it('fetches the profile, signs in, shows the reward, opens the redirect and announces the session', async () => {
    server.route('GET', '/api/user/info/person', (req, res) => {
      expect(req.headers.authorization).toBe('new-token')
      sendJson(res, { code: 200, data: { id: 3, nickname: '墨客', points: 600, taskReward: { rewardPoints: 1 } } })
    })
    localStorage.setItem('MZ_INVITE_CODE', 'ABC')
    const store = useUserStore()
    store.redirectPath = '/myBooks'
    store.showLoginModal = true
    const router = makeRouter()
    await router.push('/')
    const restored = vi.fn()
    const stopListening = onWindowEvent('mz-auth-restored', restored)
    await completeSignIn({ token: 'new-token', refreshToken: 'new-refresh', taskReward: { rewardPoints: 20 } }, router)
    stopListening()
    expect(store).toMatchObject({ isLoggedIn: true, token: 'new-token', refreshToken: 'new-refresh', showLoginModal: false, redirectPath: '' })
    expect(store.userInfo).toMatchObject({ id: 3, nickname: '墨客', points: 600 })
    expect(store.userInfo.taskReward).toBeUndefined()
    expect(router.currentRoute.value.fullPath).toBe('/myBooks')
    expect(localStorage.getItem('MZ_INVITE_CODE')).toBeNull()
    expect(toasts).toEqual([{ kind: 'success', text: '每日首次登录奖励 +20 积分' }])
    expect(restored).toHaveBeenCalledTimes(1)
  })

  it('leaves the author signed out when the profile cannot be fetched', async () => {
    server.route('GET', '/api/user/info/person', (_req, res) => sendJson(res, { code: 500, msg: '资料服务异常' }))
    const store = useUserStore()
    await expect(completeSignIn({ token: 't', refreshToken: 'r' }, null)).rejects.toMatchObject({ __handled: true })
    expect(store.isLoggedIn).toBe(false)
    expect(store.token).toBe('')
    expect(toasts).toEqual([{ kind: 'error', text: '资料服务异常' }])
  })
})

describe('daily user-info refresh', () => {
  it.each([
    ['2026-12-16T10:00:00', 14 * 3600 * 1000 + 5000],
    ['2026-12-16T23:59:59', 6000],
    ['2026-12-16T00:00:04.5', 86400 * 1000 + 500],
  ])('at %s waits %i ms', (now, want) => {
    expect(delayUntilNextRun(new Date(now))).toBe(want)
  })

  it('names the local day', () => {
    expect(localDate(new Date(2026, 0, 5, 23, 0))).toBe('2026-01-05')
  })

  it('fetches the profile once per local day however often the window gains focus', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 11, 16, 9, 0, 0))
    let served = 0
    server.route('GET', '/api/user/info/person', (_req, res) => {
      served += 1
      sendJson(res, { code: 200, data: { points: 100 + served, taskReward: { rewardPoints: served === 2 ? 5 : 0 } } })
    })
    const store = useUserStore()
    store.login('t', 'r', {})
    const daily = startDailyUserInfoRefresh()
    try {
      await eventually(() => expect(store.userInfo.points).toBe(101))
      for (let i = 0; i < 3; i++) {
        window.dispatchEvent(new Event('focus'))
        await daily.refresh()
      }
      expect(served).toBe(1)
      vi.setSystemTime(new Date(2026, 11, 17, 0, 1, 0))
      window.dispatchEvent(new Event('focus'))
      await eventually(() => expect(store.userInfo.points).toBe(102))
      expect(served).toBe(2)
      expect(toasts).toEqual([{ kind: 'success', text: '每日首次登录奖励 +5 积分' }])
      // A failed fetch keeps no date, so the next focus tries again.
      vi.setSystemTime(new Date(2026, 11, 18, 8, 0, 0))
      server.route('GET', '/api/user/info/person', (_req, res) => sendJson(res, { code: 500 }, 500))
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
      await daily.refresh()
      await daily.refresh()
      expect(server.count('/api/user/info/person')).toBe(4)
      expect(toasts.filter((t) => t.kind === 'error')).toEqual([])
      warn.mockRestore()
    } finally {
      daily.stop()
    }
  })

  it('does nothing while signed out', async () => {
    const daily = startDailyUserInfoRefresh()
    await daily.refresh()
    window.dispatchEvent(new Event('focus'))
    daily.stop()
    await new Promise((r) => setTimeout(r, 100))
    expect(server.count('/api/user/info/person')).toBe(0)
  })
})
