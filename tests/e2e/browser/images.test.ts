// The cover workshop in a real browser against a real mz-service whose offline painter draws the
// background: a cover made from the book dialog, its title moved on the mock-up, the composed
// cover downloaded and applied, and the shelf showing it.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser({ MZ_AI_SEED: '5' })
const { api, register } = suite

const until = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 })

async function signedInPage(tokens: Tokens) {
  return openPage(suite.browser, suite.service.origin, {
    localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
  })
}

/** Width and height from a PNG's header. */
function pngSize(bytes: Buffer): { width: number; height: number } {
  expect(bytes.subarray(1, 4).toString('latin1')).toBe('PNG')
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) }
}

async function layerBox(page: Page) {
  return page.locator('[data-test="cover-title-layer"]').evaluate((el) => ({
    left: parseFloat((el as HTMLElement).style.left),
    top: parseFloat((el as HTMLElement).style.top),
  }))
}

describe('cover workshop', () => {
  it('makes a cover, places the title, applies it and shows it on the shelf', async () => {
    const tokens = await register()
    const book = await api(tokens, '/writing/book/bookAdd', { title: '雪原孤城' })
    const { context, page, errors } = await signedInPage(tokens)
    await page.goto('/myBooks')
    const card = page.locator('[data-test="book-card"]', { hasText: '雪原孤城' })
    await card.waitFor()
    await card.locator('[data-test="book-more"]').click()
    await page.locator('.el-dropdown-menu__item', { hasText: '编辑作品' }).filter({ visible: true }).first().click()
    await page.locator('[data-test="book-cover-ai"]').click()
    const workshop = page.getByRole('dialog', { name: 'AI 封面工坊' })
    await workshop.waitFor()
    // The dialog takes the book dialog's title; nothing is painted yet.
    await until(() => workshop.locator('[data-test="cover-title-layer"]').innerText()).toContain('雪原孤城')
    await expect(workshop.locator('[data-test="cover-mock"]').innerText()).resolves.toContain('等待生成')

    // Without a description nothing is asked for.
    await workshop.locator('[data-test="cover-generate"]').click()
    await until(() => page.locator('.el-message').filter({ hasText: '请填写画面描述' }).count()).toBeGreaterThan(0)
    await workshop.locator('textarea[data-test="cover-prompt"], [data-test="cover-prompt"] textarea').first().fill('孤城残雪，剑修立于城头')
    await workshop.locator('[data-test="cover-generate"]').click()
    const picture = workshop.locator('[data-test="cover-picture"]')
    await until(() => picture.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(768)
    // The painter was asked for the full prompt: style and tone added.
    const [record] = (await api(tokens, '/ai/image/history?scene=cover&page=1&size=8', undefined, 'GET')).list
    expect(record.prompt).toBe('孤城残雪，剑修立于城头，水墨玄幻风格，暖色色调')
    expect(record.title).toBe('雪原孤城')

    // Drag the title down and to the left; it stays inside the mock-up.
    const before = await layerBox(page)
    const layer = workshop.locator('[data-test="cover-title-layer"]')
    const box = (await layer.boundingBox())!
    await page.mouse.move(box.x + 20, box.y + 20)
    await page.mouse.down()
    await page.mouse.move(box.x - 10, box.y + 50, { steps: 5 })
    await page.mouse.move(box.x - 400, box.y + 60, { steps: 5 })
    await page.mouse.up()
    const after = await layerBox(page)
    expect(after.left).toBe(0)
    expect(after.top).toBe(before.top + 40)

    // The composed cover is saved at the picture's width with the mock-up's proportions.
    const [download] = await Promise.all([page.waitForEvent('download'), workshop.locator('[data-test="cover-download"]').click()])
    expect(download.suggestedFilename()).toMatch(/^雪原孤城-\d{8}\.png$/)
    const composed = readFileSync((await download.path())!)
    expect(pngSize(composed)).toEqual({ width: 768, height: 1365 })

    // Applying uploads the composed cover into the book dialog, and saving puts it on the shelf.
    await workshop.locator('[data-test="cover-apply"]').click()
    await workshop.waitFor({ state: 'hidden' })
    const bookDialog = page.getByRole('dialog', { name: '新建作品' })
    await until(() => bookDialog.locator('.mz-cover-pick img').getAttribute('src')).toMatch(/\/upload\/[0-9a-f]{32}\.png$/)
    await page.locator('[data-test="book-save"]').click()
    await bookDialog.waitFor({ state: 'hidden' })
    await until(() => card.locator('img').getAttribute('src')).toMatch(/\/upload\/[0-9a-f]{32}\.png$/)
    const coverUrl = (await card.locator('img').getAttribute('src'))!
    const saved = await api(tokens, `/writing/book/bookDetail?id=${book.id}`, undefined, 'GET')
    expect(saved.coverUrl).toContain(new URL(coverUrl, suite.service.origin).pathname)
    const shelfCover = Buffer.from(await (await fetch(new URL(coverUrl, suite.service.origin))).arrayBuffer())
    expect(pngSize(shelfCover)).toEqual({ width: 768, height: 1365 })
    await until(() => card.locator('img').evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(768)
    expect(errors).toEqual([])
    await context.close()
  })
})
