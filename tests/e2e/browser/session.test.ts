// Sessions in a real browser against a real mz-service: registration through the sign-in dialog,
// signing out, the guard's detour through the dialog, and a silent token refresh after expiry.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { startService } from '../support/service'
import { openPage } from '../support/browser'
import { register } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()

function input(page: Page, name: string) {
  return page.locator(`input[data-test="${name}"], [data-test="${name}"] input`).first()
}

async function storedSession(page: Page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('mz-user') || '{}'))
}

async function appReady(page: Page) {
  await page.waitForSelector('.mz-app', { timeout: 20_000 })
}

const dialog = (page: Page) => page.locator('.mz-login-dialog')

async function signInThroughDialog(page: Page, phone: string, password: string) {
  await dialog(page).waitFor({ state: 'visible' })
  await input(page, 'login-phone').click()
  await input(page, 'login-phone').fill(phone)
  await input(page, 'login-password').click()
  await input(page, 'login-password').fill(password)
  await page.locator('[data-test="login-submit"]').click()
}

describe('session in the browser', () => {
  it('registers through the dialog, lands signed in, and signs out', async () => {
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/novel')
    await appReady(page)
    await page.locator('.mz-login-btn').click()
    await dialog(page).waitFor({ state: 'visible' })
    await dialog(page).locator('.el-tabs__item', { hasText: '邀请码注册' }).click()
    await input(page, 'register-phone').fill('13900000001')
    await input(page, 'register-password').fill('short77')
    await input(page, 'register-confirm').fill('short77')
    await page.locator('[data-test="login-submit"]').click()
    // The length check runs before anything is sent.
    await page.locator('.el-message', { hasText: '密码至少8位' }).waitFor()
    await input(page, 'register-password').fill('ink-and-stars-1')
    await input(page, 'register-confirm').fill('ink-and-stars-1')
    const registered = page.waitForResponse((r) => r.url().endsWith('/api/user/login/register'))
    await page.locator('[data-test="login-submit"]').click()
    expect((await registered).status()).toBe(200)

    await page.locator('.mz-avatar-btn').waitFor()
    await dialog(page).waitFor({ state: 'hidden' })
    const session = await storedSession(page)
    expect(session.isLoggedIn).toBe(true)
    expect(session.token).toMatch(/.+/)
    expect(session.refreshToken).toMatch(/.+/)

    await page.locator('.mz-avatar-btn').click()
    await page.locator('.el-dropdown-menu__item', { hasText: '退出登录' }).click()
    await page.locator('.mz-login-btn').waitFor()
    const after = await storedSession(page)
    expect(after).toMatchObject({ isLoggedIn: false, token: '', refreshToken: '' })
    expect(new URL(page.url()).pathname).toBe('/novel')
    expect(errors).toEqual([])
    await context.close()
  }, 120_000)

  it('sends a signed-out visit to /myBooks through the dialog and back to /myBooks', async () => {
    await suite.register({ phone: '13900000002', password: 'secret-pass-2' })
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/myBooks')
    await appReady(page)
    await dialog(page).waitFor({ state: 'visible' })
    expect(new URL(page.url()).pathname).toBe('/novel')
    await signInThroughDialog(page, '13900000002', 'secret-pass-2')
    await page.waitForURL((url) => url.pathname === '/myBooks')
    await dialog(page).waitFor({ state: 'hidden' })
    expect((await storedSession(page)).isLoggedIn).toBe(true)
    expect(errors).toEqual([])
    await context.close()
  }, 120_000)

  it('shows the service message for a wrong password and stays signed out', async () => {
    await suite.register({ phone: '13900000003', password: 'secret-pass-3' })
    const { context, page } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/novel')
    await appReady(page)
    await page.locator('.mz-login-btn').click()
    await signInThroughDialog(page, '13900000003', 'wrong-pass-3')
    await page.locator('.el-message--error').first().waitFor()
    expect((await storedSession(page)).isLoggedIn ?? false).toBe(false)
    await expect(dialog(page).isVisible()).resolves.toBe(true)
    await context.close()
  }, 120_000)

  it('refreshes an expired access token silently', async () => {
    const shortLived = await startService({
      env: { MZ_SERVICE_INVITE_REQUIRED: 'false', MZ_SERVICE_TOKEN_TTL: '10' },
    })
    try {
      const tokens = await register(shortLived.origin, { phone: '13900000004', password: 'secret-pass-4' })
      const { context, page, errors } = await openPage(suite.browser, shortLived.origin, {
        localStorage: {
          'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '旧名', avatar: '', points: 0 } }),
        },
      })
      // Let the access token expire before the page starts. (Ten seconds of life: on a loaded
      // machine a shorter one expired again before the start-up had repeated its call.)
      await new Promise((r) => setTimeout(r, 10_500))
      const seen: { url: string; status: number }[] = []
      page.on('response', (r) => seen.push({ url: new URL(r.url()).pathname, status: r.status() }))
      await page.goto('/novel')
      await appReady(page)
      // The start-up profile refresh meets the expired token and is repeated after one refresh.
      await expect.poll(async () => (await storedSession(page)).token, { timeout: 45_000 }).not.toBe(tokens.token)
      await expect
        .poll(() => seen.filter((s) => s.url === '/api/user/info/person').length, { timeout: 20_000 })
        .toBeGreaterThanOrEqual(2)
      await page.locator('.mz-avatar-btn').waitFor()
      const session = await storedSession(page)
      expect(session.isLoggedIn).toBe(true)
      expect(session.token).not.toBe(tokens.token)
      expect(session.refreshToken).not.toBe(tokens.refreshToken)
      // One refresh carried the start-up: count those before the repeated profile call (on a slow
      // machine the new short-lived token may itself expire later, which is not this test's matter).
      const repeated = seen.findIndex((s, i) => s.url === '/api/user/info/person' && seen.slice(0, i).some((t) => t.url === '/api/user/info/person'))
      expect(seen.slice(0, repeated).filter((s) => s.url === '/api/user/login/refreshToken')).toHaveLength(1)
      expect(await page.locator('.el-message--error').count()).toBe(0)
      expect(await dialog(page).isVisible()).toBe(false)
      expect(errors).toEqual([])
      await context.close()
    } finally {
      await shortLived.stop()
    }
  }, 150_000)
})
