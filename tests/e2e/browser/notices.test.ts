// Notices in a real browser: a notice published on the service reaches the bell through the
// notice socket without a reload, also after the service was stopped and started again.
import { rmSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page, WebSocket } from 'playwright-core'
import { startService, type RunningService } from '../support/service'
import { launchBrowser, openPage } from '../support/browser'

const ADMIN_TOKEN = 'e2e-admin-token'
const env = { MZ_SERVICE_INVITE_REQUIRED: 'false', MZ_SERVICE_ADMIN_TOKEN: ADMIN_TOKEN }

let service: RunningService
let browser: Browser

beforeAll(async () => {
  service = await startService({ env })
  browser = await launchBrowser()
})

afterAll(async () => {
  await browser?.close()
  await service?.stop()
  // The restarted service was handed the first one's folder, so nobody else removes it.
  if (service?.dataDir) rmSync(service.dataDir, { recursive: true, force: true })
})

async function register(phone: string) {
  const res = await fetch(`${service.origin}/api/user/login/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone, password: 'secret-pass-9', loginPlatform: 'web' }),
  })
  const body = (await res.json()) as { data?: { token: string; refreshToken: string } }
  if (!body.data?.token) throw new Error(`registration failed: ${JSON.stringify(body)}`)
  return body.data
}

async function publish(title: string, content: string) {
  const res = await fetch(`${service.origin}/api/admin/notice/publish`, {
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
    const tokens = await register('13700000001')
    const { context, page, errors } = await openPage(browser, service.origin, {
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
    const port = new URL(service.origin).port
    const dataDir = service.dataDir
    await service.stop({ keepData: true })
    await new Promise((r) => setTimeout(r, 1500))
    const restarted = startService({ env, dataDir, args: ['--port', port] })
    const reconnected = nextOpenSocket(page, 20_000)
    service = await restarted
    expect(service.origin).toContain(`:${port}`)
    await reconnected

    await publish('新版本已发布', '墨栈码字更新说明')
    await expect.poll(() => badge(page).textContent(), { timeout: 10_000 }).toBe('2')
    expect(errors).toEqual([])
    await context.close()
  }, 150_000)
})
