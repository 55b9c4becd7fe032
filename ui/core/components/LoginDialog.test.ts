import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, nextTick } from 'vue'
import LoginDialog from './LoginDialog.vue'
import { useAppConfigStore } from '@/core/stores/appConfig'
import { useUserStore } from '../stores/user'
import { resetRequestState } from '../request'
import { toast } from '../notify'
import { REMEMBER_KEY } from '../auth/remember'
import { sendJson, eventually, startServer, useOrigin, type TestServer } from '../testing/httpServer'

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
  server.reset()
  resetRequestState()
  toasts = []
  for (const kind of ['error', 'warning', 'success'] as const) {
    vi.spyOn(toast, kind).mockImplementation((text: string) => {
      toasts.push({ kind, text })
    })
  }
  server.route('GET', '/api/user/info/person', (_req, res) => sendJson(res, { code: 200, data: { id: 1, nickname: '墨客' } }))
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const Page = defineComponent({ render: () => null })

/** Element Plus puts extra attributes either on its wrapper or on the inner input. */
function field(name: string): HTMLInputElement {
  const el = document.querySelector<HTMLElement>(`[data-test="${name}"]`)
  if (!el) throw new Error(`no field ${name}`)
  return (el instanceof HTMLInputElement ? el : el.querySelector('input'))!
}

async function mountAt(path: string, auth: Record<string, unknown> = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  useAppConfigStore().setConfig({ auth })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/novel', component: Page },
      { path: '/myBooks', component: Page },
    ],
  })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(LoginDialog, { global: { plugins: [pinia, router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router, store: useUserStore() }
}

describe('web sign-in return', () => {
  it('refuses a state that differs from the stored one and signs nobody in', async () => {
    sessionStorage.setItem('oauth_provider', 'wx')
    sessionStorage.setItem('oauth_state', 'expected')
    const { store, wrapper } = await mountAt('/novel?code=c1&state=forged', { wxWebLoginEnabled: true })
    await flushPromises()
    expect(toasts).toEqual([{ kind: 'error', text: '授权状态无效' }])
    expect(server.requests).toHaveLength(0)
    expect(store.isLoggedIn).toBe(false)
    wrapper.unmount()
  })

  it('does nothing when the provider has been switched off meanwhile', async () => {
    sessionStorage.setItem('oauth_provider', 'qq')
    sessionStorage.setItem('oauth_state', 's')
    const { wrapper } = await mountAt('/novel?code=c&state=s', { qqWebLoginEnabled: false })
    await flushPromises()
    expect(toasts).toEqual([])
    expect(server.requests).toHaveLength(0)
    wrapper.unmount()
  })

  it('completes a matching return, clears the pending keys and the query', async () => {
    server.route('GET', '/api/user/login/qqWebLogin', (req, res) => {
      expect(Object.fromEntries(req.query)).toEqual({ code: 'c9', loginPlatform: 'web', state: 'st' })
      sendJson(res, { code: 200, data: { token: 'qq-token', refreshToken: 'qq-refresh' } })
    })
    sessionStorage.setItem('oauth_provider', 'qq')
    sessionStorage.setItem('oauth_state', 'st')
    const { store, router, wrapper } = await mountAt('/novel?code=c9&code=c10&state=st', { qqWebLoginEnabled: true })
    await eventually(() => expect(router.currentRoute.value.fullPath).toBe('/novel'))
    expect(store).toMatchObject({ isLoggedIn: true, token: 'qq-token' })
    expect(sessionStorage.getItem('oauth_provider')).toBeNull()
    expect(sessionStorage.getItem('oauth_state')).toBeNull()
    wrapper.unmount()
  })
})

describe('remembered sign-in in the host', () => {
  afterEach(() => {
    delete (window as any).__MZ_IPC__
  })

  it('shows the phone at once and the password when the credential store answers, never over typing', async () => {
    const waiting: Array<(v: unknown) => void> = []
    ;(window as any).__MZ_IPC__ = {
      label: 'main',
      invoke: (cmd: string) => (cmd === 'credential_read' ? new Promise((r) => waiting.push(r)) : Promise.resolve(null)),
    }
    localStorage.setItem(REMEMBER_KEY, btoa(encodeURIComponent(JSON.stringify({ phone: '13800000000', updatedAt: 1 }))))
    const { store } = await mountAt('/novel')
    store.showLoginModal = true
    await flushPromises()
    // The keyring has not answered: the phone is there all the same.
    expect(waiting.length).toBeGreaterThan(0)
    expect(field('login-phone').value).toBe('13800000000')
    expect(field('login-password').value).toBe('')
    waiting.splice(0).forEach((answer) => answer('pw-kept'))
    await flushPromises()
    expect(field('login-password').value).toBe('pw-kept')

    // Opened again: this time the author types before the keyring answers, and keeps the typing.
    store.showLoginModal = false
    await flushPromises()
    field('login-password').value = ''
    field('login-password').dispatchEvent(new Event('input'))
    store.showLoginModal = true
    await flushPromises()
    field('login-password').value = 'typed'
    field('login-password').dispatchEvent(new Event('input'))
    expect(waiting.length).toBeGreaterThan(0)
    waiting.splice(0).forEach((answer) => answer('pw-kept'))
    await flushPromises()
    expect(field('login-password').value).toBe('typed')
  })
})

describe('password sign-in through the dialog', () => {
  it('warns and sends nothing on an empty phone, then signs in and forgets the remembered entry', async () => {
    localStorage.setItem(REMEMBER_KEY, btoa(encodeURIComponent(JSON.stringify({ phone: '13800000000', updatedAt: 1 }))))
    server.route('POST', '/api/user/login/password', (req, res) => {
      expect(req.json).toEqual({ phone: '13800000000', password: 'pw-123456', loginPlatform: 'web' })
      sendJson(res, { code: 200, data: { token: 'tk', refreshToken: 'rf' } })
    })
    const { store, router, wrapper } = await mountAt('/novel')
    store.redirectPath = '/myBooks'
    store.showLoginModal = true
    await flushPromises()
    await nextTick()
    const phone = field('login-phone')
    const password = field('login-password')
    const submit = document.querySelector<HTMLButtonElement>('[data-test="login-submit"]')!
    // The remembered phone is filled in, the box ticked; outside the host no password comes back.
    expect(phone.value).toBe('13800000000')
    expect(field('login-remember').checked).toBe(true)
    phone.dispatchEvent(new Event('focus'))
    phone.value = ''
    phone.dispatchEvent(new Event('input'))
    submit.click()
    await flushPromises()
    expect(toasts).toEqual([{ kind: 'warning', text: '请输入手机号' }])
    expect(server.requests).toHaveLength(0)

    phone.value = '13800000000'
    phone.dispatchEvent(new Event('input'))
    password.dispatchEvent(new Event('focus'))
    password.value = 'pw-123456'
    password.dispatchEvent(new Event('input'))
    // Unticking forgets at once, before any sign-in.
    field('login-remember').click()
    await flushPromises()
    expect(localStorage.getItem(REMEMBER_KEY)).toBeNull()
    submit.click()
    await eventually(() => expect(store.isLoggedIn).toBe(true))
    await eventually(() => expect(router.currentRoute.value.fullPath).toBe('/myBooks'))
    expect(store.showLoginModal).toBe(false)
    expect(store.redirectPath).toBe('')
    expect(localStorage.getItem(REMEMBER_KEY)).toBeNull()
    wrapper.unmount()
  })
})
