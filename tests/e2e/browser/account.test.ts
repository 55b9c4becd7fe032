// The home page and the account dialogs in a real browser against a real mz-service with the local
// payment channel on: checking in raises the header's points; a package bought through the
// channel's page shows in the points record; a new avatar and pen name survive a reload.
import { describe, expect, it } from 'vitest'
import { openPage } from '../support/browser'
import { serviceAndBrowser } from '../support/suite'

const ADMIN = 'home-admin-token'
const suite = serviceAndBrowser({
  MZ_SERVICE_INVITE_REQUIRED: 'false',
  MZ_SERVICE_WALLET_LOCAL_CHANNEL: '1',
  MZ_SERVICE_ADMIN_TOKEN: ADMIN,
})
const { register } = suite

const until = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 })

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
)

describe('home page and account', () => {
  it('checks in, buys points through the local channel, and edits the profile', async () => {
    const tokens = await register()
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin, {
      localStorage: {
        'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 10 } }),
      },
    })
    await page.goto('/novel')
    const points = page.locator('.mz-points-value')
    await until(() => points.innerText()).toBe('10')

    // Check in: the card turns to "今日已签" and the header's points rise by the reward.
    const checkIn = page.locator('.mz-checkin-btn')
    await until(() => checkIn.innerText()).toBe('立即签到 (+5积分)')
    await until(() => page.locator('.mz-checkin-node[data-state="today"]').count()).toBe(1)
    await checkIn.click()
    await until(() => checkIn.innerText()).toBe('今日已签')
    await until(() => points.innerText()).toBe('15')
    await until(() => page.locator('.mz-checkin-node[data-state="today-signed"]').count()).toBe(1)
    expect(await page.locator('.mz-progress-target').innerText()).toBe('/ 10,000 字')

    // Buy the first points package: the channel's page opens beside, the tester approves.
    await page.getByRole('button', { name: '开通会员' }).click()
    const recharge = page.locator('.mz-recharge-dialog')
    await until(() => recharge.locator('.mz-recharge-state').innerText()).toBe('普通用户')
    await until(() => recharge.locator('.mz-package.is-selected').filter({ visible: true }).count()).toBe(1)
    const popup = context.waitForEvent('page')
    await recharge.getByRole('button', { name: '立即支付' }).click()
    const payPage = await popup
    await payPage.locator('#approve').click()
    await until(() => payPage.locator('#result').innerText()).toContain('已确认支付')
    await until(() => points.innerText()).toBe('115')
    await until(() => page.locator('.el-message').filter({ hasText: '支付成功，权益已到账' }).count()).toBe(1)
    await recharge.locator('.el-dialog__headerbtn').click()

    // The points record lists the purchase first, with the check-in and the first sign-in after it.
    await points.click()
    const record = page.locator('.mz-points-dialog')
    await until(() => record.locator('.mz-bill').count()).toBe(3)
    expect(await record.locator('.mz-points-figure').innerText()).toBe('115')
    expect(await record.locator('.mz-bill-desc').allInnerTexts()).toEqual(['充值：100 积分', '每日签到', '每日首次登录'])
    expect(await record.locator('.mz-bill-amount').allInnerTexts()).toEqual(['+100', '+5', '+10'])
    expect(await record.locator('.mz-bill-balance').first().innerText()).toBe('余额 115')
    await record.locator('.el-dialog__headerbtn').click()

    // The profile: a file that is not a picture leaves the avatar as it was; a picture is stored.
    await page.locator('.mz-avatar-btn[aria-label="账户"]').click()
    await page.getByRole('menuitem', { name: '个人资料' }).click()
    const profile = page.locator('.mz-profile-dialog')
    const avatar = profile.locator('.mz-avatar-img')
    await until(() => profile.getByLabel('笔名').inputValue()).not.toBe('')
    const before = await avatar.getAttribute('src')
    const input = profile.locator('input[type="file"]')
    await input.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') })
    await until(() => page.locator('.el-message').filter({ hasText: '仅支持上传图片' }).count()).toBe(1)
    expect(await avatar.getAttribute('src')).toBe(before)
    await input.setInputFiles({ name: 'face.png', mimeType: 'image/png', buffer: PNG })
    await until(() => avatar.getAttribute('src')).toContain('/upload/')
    await profile.getByLabel('笔名').fill('青山客')
    await profile.getByText('女', { exact: true }).click()
    await profile.getByLabel('个人简介').fill('擅长仙侠')
    await profile.getByRole('button', { name: '保 存' }).click()
    await until(() => page.locator('.el-message').filter({ hasText: '保存成功' }).count()).toBe(1)
    const stored = await avatar.getAttribute('src')

    await page.reload()
    await until(() => points.innerText()).toBe('115')
    await page.locator('.mz-avatar-btn[aria-label="账户"]').click()
    await page.getByRole('menuitem', { name: '个人资料' }).click()
    await until(() => profile.getByLabel('笔名').inputValue()).toBe('青山客')
    expect(await profile.getByLabel('个人简介').inputValue()).toBe('擅长仙侠')
    expect(await avatar.getAttribute('src')).toBe(stored)
    expect(await profile.locator('.el-radio.is-checked').innerText()).toBe('女')
    expect(errors).toEqual([])
    await context.close()
  })

  it('shows the signed-out home page with the notices', async () => {
    const published = await fetch(`${suite.service.origin}/api/admin/notice/publish`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Admin-Token': ADMIN },
      body: JSON.stringify({ title: '平台维护通知', content: '今晚维护' }),
    })
    expect((await published.json()).code).toBe(200)
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin)
    await page.goto('/novel')
    await page.getByText('登录后即可签到').waitFor()
    await until(() => page.locator('.mz-notice-title').allInnerTexts()).toEqual(['平台维护通知'])
    expect(await page.locator('.mz-empty .mz-signed-out-title').innerText()).toBe('暂无作品')
    await page.getByRole('button', { name: '去登录' }).click()
    await until(() => page.locator('.el-dialog').filter({ hasText: '登录' }).first().isVisible()).toBe(true)
    expect(errors).toEqual([])
    await context.close()
  })
})
