// Notices in a real browser: a notice published on the service reaches the bell through the
// notice socket without a reload, also after the service was stopped and started again.
import { describe, expect, it } from 'vitest'
import type { Page, WebSocket } from 'playwright-core'
import { openPage } from '../support/browser'
import { serviceAndBrowser } from '../support/suite'

const ADMIN_TOKEN = 'e2e-admin-token'
const suite = serviceAndBrowser({ MZ_SERVICE_INVITE_REQUIRED: 'false', MZ_SERVICE_ADMIN_TOKEN: ADMIN_TOKEN })

async function publish(title: string, content: string) {
  const res = await fetch(`${suite.service.origin}/api/admin/notice/publish`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Admin-Token': ADMIN_TOKEN },
    body: JSON.stringify({ title, content, type: 1 }),
  })
  const body = await res.json()
  if (res.status !== 200 || !(body as { data?: { id?: number } }).data?.id) {
    throw new Error(`publish failed: ${res.status} ${JSON.stringify(body)}`)
  }
}

function badge(page: Page) {
  return page.locator('.mz-notice-badge .el-badge__content')
}

/** Resolves with the next notice socket that opens and stays open. */
async function nextOpenSocket(page: Page, timeoutMs: number): Promise<WebSocket> {
  const deadline = Date.now() + timeoutMs
  while (Date.now() < deadline) {
    const ws = await page.waitForEvent('websocket', { timeout: deadline - Date.now() })
    if (!ws.url().endsWith('/ws/notice')) continue
    await new Promise((r) => setTimeout(r, 800))
    if (!ws.isClosed()) return ws
  }
  throw new Error('the notice socket did not reconnect in time')
}

describe('notices in the browser', () => {
  it('a published notice reaches the bell live, and again after the service restarts', async () => {
    const tokens = await suite.register({ phone: '13700000001', password: 'secret-pass-9' })
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin, {
      localStorage: {
        'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '听雨', avatar: '', points: 0 } }),
      },
    })
    const firstSocket = page.waitForEvent('websocket', (ws) => ws.url().endsWith('/ws/notice'))
    await page.goto('/novel')
    await page.locator('[data-test="notice-bell"]').waitFor()
    const socket = await firstSocket
    await new Promise((r) => setTimeout(r, 500))
    expect(socket.isClosed()).toBe(false)
    expect(await badge(page).isVisible()).toBe(false)

    await publish('签到奖励已到账', '本周签到奖励 +50 积分')
    await expect.poll(() => badge(page).textContent(), { timeout: 10_000 }).toBe('1')
    await page.locator('[data-test="notice-bell"]').click()
    await page.locator('[data-test="notice-item"]', { hasText: '签到奖励已到账' }).waitFor()
    await page.keyboard.press('Escape')

    // Same data folder and port: the page's socket keeps retrying every 3 s until it is back.
    const port = new URL(suite.service.origin).port
    const restarted = suite.restartService(1500)
    const reconnected = nextOpenSocket(page, 20_000)
    expect((await restarted).origin).toContain(`:${port}`)
    await reconnected

    await publish('新版本已发布', '墨栈码字更新说明')
    await expect.poll(() => badge(page).textContent(), { timeout: 10_000 }).toBe('2')
    expect(errors).toEqual([])
    await context.close()
  }, 150_000)
})
