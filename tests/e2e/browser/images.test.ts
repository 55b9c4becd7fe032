// The cover workshop in a real browser against a real mz-service whose offline painter draws the
// background: a cover made from the book dialog, its title moved on the mock-up, the composed
// cover downloaded and applied, and the shelf showing it. And the book breakdown with the offline
// analyser: a TXT uploaded, two chapters analysed, their insights shown, the PDF report saved.
import { execFileSync } from 'node:child_process'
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

/** A short novel of three chapters; each chapter's paragraphs carry its own marker. */
function breakdownNovel(): string {
  const lines = ['《潮声》', '作者：测试作者', '']
  for (let c = 1; c <= 3; c++) {
    lines.push(`第${c}章 潮起${c}`)
    for (let p = 1; p <= 7; p++)
      lines.push(`林照推开门，屋里很安静。“你早就知道了？”沈砚问道。林照没有回答，只在纸上写下第${c}章第${p}段的记号。`)
  }
  return lines.join('\n')
}

describe('book breakdown', () => {
  it('uploads a TXT, analyses two chapters, shows their insights and saves the PDF report', async () => {
    const tokens = await register()
    const { context, page, errors } = await signedInPage(tokens)
    await page.goto('/bookBreakdown')
    await page.locator('[data-test="bd-file"]').setInputFiles({ name: '潮声.txt', mimeType: 'text/plain', buffer: Buffer.from(breakdownNovel()) })
    const preview = page.locator('[data-test="bd-preview"]')
    await preview.waitFor()
    await expect(preview.innerText()).resolves.toContain('潮声')
    await expect(preview.innerText()).resolves.toContain('3 章')
    await expect(page.locator('[data-test="bd-preview-state"]').innerText()).resolves.toContain('待拆解')
    await page.locator('[data-test="bd-enter"]').click()

    const list = page.locator('[data-test="bw-chapter-list"] button')
    await until(() => list.count()).toBe(3)
    await until(() => page.locator('[data-test="bw-estimate"]').innerText()).toContain('本次将拆 3 章')
    await expect(page.locator('[data-test="bw-batch"]').innerText()).resolves.toBe('批量拆解后 3 章')

    const consent = page.getByRole('dialog', { name: '积分消耗提示' })
    // "继续拆解" takes the next chapter; "拆解本章" from the menu takes the second.
    await page.locator('[data-test="bw-continue"]').click()
    await until(() => consent.innerText()).toMatch(/本次拆解约 \d+ 字（1 章），预计消耗 1 积分，确认继续？/)
    await consent.getByRole('button', { name: '确认拆解' }).click()
    await until(() => page.locator('.el-message').filter({ hasText: '拆解完成，本次消耗 1 积分' }).count()).toBeGreaterThan(0)
    await list.nth(1).click({ button: 'right' })
    await page.locator('.mz-bw-menu').getByRole('menuitem', { name: '拆解本章' }).click()
    await until(() => consent.innerText()).toContain('（1 章）')
    await consent.getByRole('button', { name: '确认拆解' }).click()
    await until(() => list.nth(1).getAttribute('data-status')).toBe('done')
    await expect(list.nth(0).getAttribute('data-status')).resolves.toBe('done')
    await expect(list.nth(2).getAttribute('data-status')).resolves.toBe('wait')
    await until(() => page.locator('[data-test="bw-done-count"]').innerText()).toBe('2/3')

    // The first chapter's insights: the first is highlighted on opening; a card highlights its own paragraphs.
    await list.nth(0).click()
    const cards = page.locator('[data-test="bw-insight"]')
    await until(() => cards.count()).toBeGreaterThan(1)
    await expect(page.locator('[data-test="bw-summary"]').innerText()).resolves.toContain('林照')
    await expect(cards.first().innerText()).resolves.toContain('第1章')
    const marked = () => page.locator('.mz-bw-para.marked').evaluateAll((ps) => ps.map((p) => (p as HTMLElement).dataset.insight))
    await until(async () => new Set(await marked()).size).toBe(1)
    await cards.nth(1).click()
    const second = await page.locator('.mz-bw-para').evaluateAll((ps) => ps.filter((p) => (p as HTMLElement).dataset.insight === '2').length)
    expect(second).toBeGreaterThan(0)
    await until(async () => (await marked()).join()).toBe(Array(second).fill('2').join())
    await page.locator('[data-test="bw-clear"]').click()
    await until(() => page.locator('.mz-bw-para.marked').count()).toBe(0)

    // The report: a PDF with the chapter's text and its analysis as real text.
    await page.locator('[data-test="bw-export"]').click()
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="bw-export-pdf"]').click()])
    expect(download.suggestedFilename()).toMatch(/^潮声-\d{8}\.pdf$/)
    const path = (await download.path())!
    expect(readFileSync(path).subarray(0, 5).toString('latin1')).toBe('%PDF-')
    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', path, '-']).toString('utf8').replace(/\s+/g, '')
    expect(text).toContain('第1章第7段的记号')
    expect(text).toContain('第2章第1段的记号')
    expect(text).toContain('本章细纲')
    await until(() => page.locator('.el-message').filter({ hasText: '导出成功' }).count()).toBeGreaterThan(0)
    expect(errors).toEqual([])
    await context.close()
  })
})
