// Editor aids in a real browser against a real mz-service: find and replace from Ctrl+F with a
// selection, and the typography panel's font size kept across a reload.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()
const { api, register } = suite

/** A book with one volume and one chapter; returns the book and chapter ids. */
async function bookWithChapter(tokens: Tokens) {
  const book = await api(tokens, '/writing/book/bookAdd', { title: '寻踪' })
  await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
  const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
  await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第1章', volumeId: String(volume.id) })
  const [tree] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
  return { bookId: book.id as number, chapterId: tree.children[0].id as number }
}

async function signedInPage(tokens: Tokens) {
  return openPage(suite.browser, suite.service.origin, {
    localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
  })
}

const until = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 })
const saveState = (page: Page) => page.locator('[data-test="save-state"]')
const body = (page: Page) => page.locator('[data-test="chapter-body"] .ProseMirror')

describe('editor aids', () => {
  it('Ctrl+F takes the selection as the search text; replace all changes every match and the chapter is saved', async () => {
    const tokens = await register()
    const { bookId, chapterId } = await bookWithChapter(tokens)
    const { context, page, errors } = await signedInPage(tokens)
    await page.goto(`/writing/${bookId}`)
    await body(page).waitFor()
    await until(() => saveState(page).innerText()).toContain('已完成')
    await body(page).click()
    await page.keyboard.insertText('林风走进客栈。')
    await page.keyboard.press('Enter')
    await page.keyboard.insertText('掌柜看着林风，林风笑了。')
    await until(() => saveState(page).innerText()).toContain('已完成')

    // Select "林风" at the start of the first paragraph.
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('Home')
    await page.keyboard.press('Shift+ArrowRight')
    await page.keyboard.press('Shift+ArrowRight')
    await page.keyboard.press('Control+f')
    const dialog = page.locator('[data-test="find-dialog"]')
    await dialog.waitFor()
    await expect(dialog.locator('.mz-find-head').innerText()).resolves.toContain('查找替换')
    await until(() => dialog.locator('[data-test="find-search"]').inputValue()).toBe('林风')
    await until(() => dialog.locator('[data-test="find-counter"]').innerText()).toBe('1/3')
    await until(() => page.locator('.mz-find-match').count()).toBe(3)
    expect(await page.locator('.mz-find-match-current').count()).toBe(1)

    // Enter in the search field goes to the next match; "上一个" wraps back.
    await dialog.locator('[data-test="find-search"]').press('Enter')
    await until(() => dialog.locator('[data-test="find-counter"]').innerText()).toBe('2/3')
    await dialog.locator('[data-test="find-previous"]').click()
    await dialog.locator('[data-test="find-previous"]').click()
    await until(() => dialog.locator('[data-test="find-counter"]').innerText()).toBe('3/3')

    // Without replacement text "全部替换" is disabled.
    expect(await dialog.locator('[data-test="find-replace-all"]').isDisabled()).toBe(true)
    await dialog.locator('[data-test="find-replace"]').fill('萧然')
    await dialog.locator('[data-test="find-replace-all"]').click()
    await until(() => body(page).locator('p').allTextContents()).toEqual(['萧然走进客栈。', '掌柜看着萧然，萧然笑了。'])
    await until(() => dialog.locator('[data-test="find-counter"]').innerText()).toBe('0/0')
    await until(() => saveState(page).innerText()).toContain('已完成')
    const detail = await api(tokens, `/writing/chapter/chapterDetail?id=${chapterId}`, undefined, 'GET')
    expect(detail.textContent).toBe('萧然走进客栈。\n掌柜看着萧然，萧然笑了。')

    // Closing clears the search and its marks.
    await dialog.locator('[data-test="find-search"]').fill('萧然')
    await until(() => page.locator('.mz-find-match').count()).toBe(3)
    await dialog.locator('[data-test="find-close"]').click()
    await until(() => page.locator('.mz-find-match').count()).toBe(0)
    await page.locator('[data-test="editor-find"]').click()
    await until(() => dialog.locator('[data-test="find-search"]').inputValue()).toBe('')
    expect(errors).toEqual([])
    await context.close()
  })

  it('a font size chosen in the typography panel applies to the body and title and survives a reload', async () => {
    const tokens = await register()
    const { bookId } = await bookWithChapter(tokens)
    const { context, page, errors } = await signedInPage(tokens)
    await page.goto(`/writing/${bookId}`)
    await body(page).waitFor()
    const bodyFontSize = () => page.locator('.mz-body-wrap').evaluate((el) => getComputedStyle(el).fontSize)
    const titleFontSize = () => page.locator('[data-test="chapter-title"]').evaluate((el) => getComputedStyle(el).fontSize)
    await until(bodyFontSize).toBe('16px')

    await page.locator('[data-test="editor-font"]').click()
    const panel = page.locator('[data-test="font-panel"]')
    await panel.waitFor()
    await panel.locator('[data-test="font-size"] .el-slider__button-wrapper').focus()
    for (let i = 0; i < 4; i += 1) await page.keyboard.press('ArrowRight')
    await until(() => panel.locator('[data-test="font-size-value"]').innerText()).toBe('20')
    await until(bodyFontSize).toBe('20px')
    await until(titleFontSize).toBe('30px')
    // The line height is measured from the font: 20px × 1.8 lies near 36px.
    const lineHeight = await page.locator('.mz-body-wrap').evaluate((el) => parseFloat(getComputedStyle(el).lineHeight))
    expect(lineHeight).toBeGreaterThan(30)
    expect(lineHeight).toBeLessThan(42)

    await page.reload()
    await body(page).waitFor()
    await until(bodyFontSize).toBe('20px')
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('mz-writing-editor'))) ?? '{}').fontSize).toBe(20)

    // "重置为默认" brings the default size back.
    await page.locator('[data-test="editor-font"]').click()
    await page.locator('[data-test="font-reset"]').click()
    await until(bodyFontSize).toBe('16px')
    expect(errors).toEqual([])
    await context.close()
  })
})
