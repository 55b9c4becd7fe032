// The shell in a real browser against a real mz-service: deep paths, the guard, the header
// titles, the theme that survives a reload, the narrow layout and the context menu.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { repoRoot } from '../support/service'
import { openPage } from '../support/browser'
import type { Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()

const register = (phone: string) => suite.register({ phone, password: 'secret-pass-1' })

function profile(tokens: Tokens): Promise<{ nickname: string; points: number }> {
  return suite.api(tokens, '/user/info/person', undefined, 'GET')
}

function sessionEntry(tokens: { token: string; refreshToken: string }, nickname = '青山') {
  return JSON.stringify({
    token: tokens.token,
    refreshToken: tokens.refreshToken,
    isLoggedIn: true,
    userInfo: { nickname, avatar: '', points: 1234 },
  })
}

async function appReady(page: Page) {
  await page.waitForSelector('.mz-app', { timeout: 20_000 })
}

describe('shell in the browser', () => {
  it('a deep path survives a reload and a missing page leaves the frame standing', async () => {
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/legal/privacy')
    await appReady(page)
    await expect(page.locator('.mz-legal h2').textContent()).resolves.toBe('墨栈码字隐私政策')
    await page.reload()
    await appReady(page)
    expect(new URL(page.url()).pathname).toBe('/legal/privacy')
    await expect(page.locator('.mz-legal h2').textContent()).resolves.toBe('墨栈码字隐私政策')

    await page.goto('/no/such/page')
    await appReady(page)
    expect(await page.locator('.mz-app-body').count()).toBe(1)
    expect(await page.locator('.mz-sidebar').count()).toBe(0)
    expect(errors).toEqual([])
    await context.close()
  })

  it.each(['/', '/home'])('%s lands on /novel with the greeting and a poetry line', async (path) => {
    const { context, page } = await openPage(suite.browser, suite.service.origin)
    await page.goto(path)
    await page.waitForURL('**/novel')
    await expect(page.locator('.mz-greeting').textContent()).resolves.toMatch(/^(早安|中午好|下午好|晚上好|夜深了)，墨栈用户。$/)
    await expect(page.locator('.mz-poem').textContent()).resolves.toMatch(/^“ .+ ”$/)
    await context.close()
  })

  it('signed out, a page that needs sign-in opens the dialog over the home page and keeps the address', async () => {
    const { context, page } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/writing/12?chapter=3#p5')
    await page.waitForURL('**/novel')
    await page.getByText('欢迎归来').waitFor({ state: 'visible' })
    const redirect = await page.evaluate(() => {
      const el = document.querySelector('#app') as unknown as { __vue_app__?: { config: { globalProperties: { $pinia: { state: { value: Record<string, { redirectPath?: string }> } } } } } }
      return el.__vue_app__?.config.globalProperties.$pinia.state.value.user?.redirectPath
    })
    expect(redirect).toBe('/writing/12?chapter=3#p5')
    await context.close()
  })

  it('signing in after the guard stopped /myBooks lands on /myBooks', async () => {
    const phone = '13800000001'
    await register(phone)
    const { context, page } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/myBooks')
    await page.waitForURL('**/novel')
    const dialog = page.locator('.el-dialog, .el-overlay-dialog').filter({ hasText: '欢迎归来' }).first()
    await dialog.waitFor({ state: 'visible' })
    await dialog.getByPlaceholder('请输入手机号').first().click()
    await dialog.getByPlaceholder('请输入手机号').first().fill(phone)
    await dialog.getByPlaceholder('请输入密码').first().click()
    await dialog.getByPlaceholder('请输入密码').first().fill('secret-pass-1')
    await dialog.getByRole('button', { name: '登录', exact: true }).click()
    await page.waitForURL('**/myBooks')
    await expect(page.locator('.mz-header-title').textContent()).resolves.toBe('我的作品')
    await context.close()
  })

  it('signed in, the header names the page; signing out leaves a protected page', async () => {
    const tokens = await register('13800000002')
    // The daily refresh replaces the stored profile with the service's at start.
    const me = await profile(tokens)
    const { context, page } = await openPage(suite.browser, suite.service.origin, { localStorage: { 'mz-user': sessionEntry(tokens) } })
    const cases: [string, string | null][] = [
      ['/myBooks', '我的作品'],
      ['/writeStatistics', '码字统计'],
      ['/novelRank', '全网风向标'],
      ['/inspiration', '墨栈码字'],
      ['/novel', null],
    ]
    for (const [path, title] of cases) {
      await page.goto(path)
      await appReady(page)
      if (title) await expect(page.locator('.mz-header-title').textContent()).resolves.toBe(title)
      else
        await page.waitForFunction(
          (name) => document.querySelector('.mz-greeting')?.textContent?.endsWith(`，${name}。`),
          me.nickname,
        )
    }
    await page.waitForFunction(
      (pts) => document.querySelector('.mz-points-value')?.textContent === pts,
      me.points.toLocaleString('en-US'),
    )

    for (const [path, after] of [['/novelRank', '/novelRank'], ['/writeStatistics', '/novel']] as const) {
      await page.evaluate((e) => localStorage.setItem('mz-user', e), sessionEntry(tokens))
      await page.goto(path)
      await appReady(page)
      await page.locator('.mz-avatar-btn').click()
      await page.getByText('退出登录').click()
      await page.waitForFunction((p) => location.pathname === p, after)
      await page.locator('.mz-login-btn').waitFor({ state: 'visible' })
    }
    await context.close()
  })

  it('the panel window route shows one tool without the layout, and nothing for an unknown tool', async () => {
    const tokens = await register('13800000003')
    const { context, page } = await openPage(suite.browser, suite.service.origin, { localStorage: { 'mz-user': sessionEntry(tokens) } })
    await page.goto('/writing-panel/12/character?title=' + encodeURIComponent('角色《长夜》'))
    await page.locator('.mz-ref-title').waitFor({ state: 'visible' })
    await expect(page.locator('.mz-ref-title').textContent()).resolves.toBe('角色')
    expect(await page.title()).toBe('角色《长夜》')
    expect(await page.locator('.mz-sidebar, .mz-header').count()).toBe(0)

    await page.goto('/writing-panel/12/magic')
    await page.locator('.mz-panel-window').waitFor({ state: 'attached' })
    expect(await page.locator('.mz-panel-window').evaluate((el) => el.children.length)).toBe(0)
    expect(await page.locator('.mz-sidebar, .mz-header').count()).toBe(0)
    await context.close()
  })

  it('the chosen theme is applied at once and again after a reload', async () => {
    const { context, page } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/novel')
    await appReady(page)
    expect(await page.evaluate(() => document.documentElement.className)).toContain('theme-new')
    await page.locator('.mz-sidebar').getByText('设置').click()
    const dialog = page.locator('.mz-settings-dialog')
    // The dialog opens on its first tab; the appearance tab is picked from the tab list.
    await dialog.getByRole('tab', { name: '外观' }).click()
    await dialog.getByText('切换写作界面的整体颜色风格。').waitFor({ state: 'visible' })
    await dialog.locator('[data-theme="dark"]').click()
    const read = () =>
      page.evaluate(() => ({
        cls: [...document.documentElement.classList].filter((c) => c.startsWith('theme-')),
        bg: document.documentElement.style.getPropertyValue('--bg-main'),
        stored: localStorage.getItem('mz-theme'),
      }))
    expect(await read()).toEqual({ cls: ['theme-dark'], bg: '#1c1917', stored: 'dark' })
    await page.reload()
    await appReady(page)
    expect(await read()).toEqual({ cls: ['theme-dark'], bg: '#1c1917', stored: 'dark' })
    await context.close()
  })

  it('skins: a built-in choice forgets the custom picture, an uploaded picture becomes the background', async () => {
    const tokens = await register('13800000004')
    const { context, page } = await openPage(suite.browser, suite.service.origin, {
      localStorage: { 'mz-user': sessionEntry(tokens), 'mz-skin': '__custom__', 'mz-custom-skin-url': 'https://pictures.test/old.jpg' },
    })
    await page.goto('/novel?invite=%20INV-42%20')
    await appReady(page)
    expect(await page.evaluate(() => localStorage.getItem('MZ_INVITE_CODE'))).toBe('INV-42')
    expect(await page.locator('.mz-layout-bg-img').getAttribute('src')).toBe('https://pictures.test/old.jpg')

    await page.getByRole('button', { name: '个性换肤' }).click()
    const panel = page.locator('.mz-skin-panel')
    await panel.getByText('个性换肤').waitFor({ state: 'visible' })
    await panel.locator('.mz-skin-card', { hasText: '魔丸' }).click()
    expect(await page.evaluate(() => [localStorage.getItem('mz-skin'), localStorage.getItem('mz-custom-skin-url')])).toEqual(['魔丸', null])

    // The program's own logo, picked through the file chooser, goes through the real upload endpoint.
    const png = readFileSync(join(repoRoot, 'assets', 'public', 'logo.png'))
    const chooser = page.waitForEvent('filechooser')
    await panel.getByRole('button', { name: '上传图片' }).click()
    await (await chooser).setFiles({ name: 'paper.png', mimeType: 'image/png', buffer: png })
    await page.getByText('自定义背景已应用').waitFor({ state: 'visible' })
    const stored = await page.evaluate(() => [localStorage.getItem('mz-skin'), localStorage.getItem('mz-custom-skin-url')])
    expect(stored[0]).toBe('__custom__')
    expect(stored[1]).toBeTruthy()
    const src = await page.locator('.mz-layout-bg-img').getAttribute('src')
    expect(src).toContain(stored[1]!.replace(/^https?:\/\/[^/]+/, ''))
    // The stored picture is really served.
    const res = await page.request.get(new URL(src!, suite.service.origin).toString())
    expect(res.status()).toBe(200)

    await panel.getByRole('button', { name: '恢复默认' }).click()
    expect(await page.evaluate(() => [localStorage.getItem('mz-skin'), localStorage.getItem('mz-custom-skin-url')])).toEqual(['水墨云烟', null])
    await context.close()
  })

  it('the app still mounts with defaults when the public configuration fails', async () => {
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin)
    await page.route('**/api/base/comm/publicConfig', (route) => route.abort())
    await page.goto('/longKong')
    await appReady(page)
    await page.getByRole('button', { name: '打开龙空社区' }).waitFor({ state: 'visible' })
    await expect(page.getByText('由于对方站点限制，无法在站内嵌入展示，请点击下方按钮前往访问。').count()).resolves.toBe(1)
    expect(await page.locator('.el-message--error').count()).toBe(0)
    expect(errors).toEqual([])
    await context.close()
  })

  it('a narrow browser window hides the sidebar behind the menu button', async () => {
    const { context, page } = await openPage(suite.browser, suite.service.origin, { viewport: { width: 900, height: 700 } })
    await page.goto('/novel')
    await appReady(page)
    const sidebar = page.locator('.mz-layout-sidebar')
    const left = () => sidebar.evaluate((el) => el.getBoundingClientRect().right)
    await page.waitForFunction(() => document.querySelector('.mz-layout-sidebar')!.getBoundingClientRect().right <= 0)
    await page.getByRole('button', { name: '打开导航' }).click()
    await page.waitForFunction(() => document.querySelector('.mz-layout-sidebar')!.getBoundingClientRect().left >= 0)
    expect(await left()).toBeGreaterThan(0)
    await page.locator('.mz-sidebar').getByText('榜单风向').click()
    await page.waitForURL('**/novelRank')
    await page.waitForFunction(() => document.querySelector('.mz-layout-sidebar')!.getBoundingClientRect().right <= 0)
    expect(await page.locator('.mz-sidebar-mask').count()).toBe(0)
    await context.close()
  })

  it('the context menu appears on fields and selections only', async () => {
    const { context, page } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/legal/agreement')
    await appReady(page)
    await page.locator('.mz-legal p').first().click({ button: 'right' })
    expect(await page.locator('.mz-context-menu').count()).toBe(0)

    await page.locator('.mz-legal p').first().selectText()
    await page.locator('.mz-legal p').first().click({ button: 'right' })
    await expect(page.locator('.mz-context-menu .mz-context-item').allTextContents()).resolves.toEqual(['复制'])
    await page.mouse.click(5, 300)
    expect(await page.locator('.mz-context-menu').count()).toBe(0)

    await page.evaluate(() => {
      const input = document.createElement('input')
      input.id = 'probe'
      input.value = 'abc'
      document.querySelector('.mz-legal')!.prepend(input)
    })
    await page.locator('#probe').click({ button: 'right' })
    await expect(page.locator('.mz-context-menu .mz-context-item').allTextContents()).resolves.toEqual(['剪切', '复制', '粘贴', '全选'])
    await page.locator('.mz-context-item', { hasText: '全选' }).click()
    expect(await page.evaluate(() => {
      const i = document.getElementById('probe') as HTMLInputElement
      return [i.selectionStart, i.selectionEnd]
    })).toEqual([0, 3])
    await context.close()
  })
})
