// A long chapter in a real browser against a real mz-service: the editor lays out only the blocks
// near the view and the selection, yet every block the author can see is drawn, the body keeps the
// height it would have with every block laid out, and keys that move the caret far away (Ctrl+End,
// Ctrl+Home, an anchor jump, select all, an input method over a selection of everything) still type
// in the right place.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { bookWithChapter } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()

const until = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 })

const BLOCKS = 800
const paragraph = (i: number) => `第${i + 1}段。山高月小，水落石出，清风徐来，水波不兴。`

/**
 * Indexes of the blocks whose stand-in space for skipped blocks (their top border) shows in the
 * editor's visible area, and how many blocks are skipped.
 */
function drawn(page: Page) {
  return page.evaluate(() => {
    const blocks = [...document.querySelectorAll('[data-test="chapter-body"] .ProseMirror > *')]
    const view = document.querySelector('.mz-editor-scroll')!.getBoundingClientRect()
    const undrawn: number[] = []
    let skipped = 0
    blocks.forEach((block, i) => {
      const style = getComputedStyle(block)
      if (style.display === 'none') {
        skipped += 1
        return
      }
      const border = Number.parseFloat(style.borderTopWidth) || 0
      const r = block.getBoundingClientRect()
      if (border > 0 && Math.min(r.top + border, view.bottom) > Math.max(r.top, view.top)) undrawn.push(i)
    })
    return { undrawn, skipped }
  })
}

/** Whether each of the body's blocks at `indexes` is skipped. */
const skippedAt = (page: Page, indexes: number[]) =>
  page.evaluate((indexes) => {
    const blocks = document.querySelectorAll('[data-test="chapter-body"] .ProseMirror > *')
    return indexes.map((i) => getComputedStyle(blocks[i]!).display === 'none')
  }, indexes)

/** The body's height with the skipped blocks, and with every block laid out. */
const heights = (page: Page) =>
  page.evaluate(() => {
    const body = document.querySelector('[data-test="chapter-body"] .ProseMirror')!
    const style = document.querySelector('style[data-render-window]')!
    const rule = style.textContent ?? ''
    const windowed = body.getBoundingClientRect().height
    style.textContent = ''
    const full = body.getBoundingClientRect().height
    style.textContent = rule
    return { windowed, full }
  })

const texts = (page: Page) => page.locator('[data-test="chapter-body"] .ProseMirror > p').allTextContents()

describe('long chapter', () => {
  it('draws every block in view wherever the author scrolls and types where the caret goes', async () => {
    const tokens = await suite.register()
    const { bookId, chapterId } = await bookWithChapter(suite.service.origin, tokens, '长河')
    const lines = Array.from({ length: BLOCKS }, (_, i) => paragraph(i))
    await suite.api(tokens, '/writing/chapter/chapterSaveContent', {
      id: chapterId,
      title: '第1章',
      textContent: lines.join('\n'),
      contentJson: { type: 'doc', content: lines.map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })) },
      expectedVersion: 0,
    })

    const { context, page, errors } = await openPage(suite.browser, suite.service.origin, {
      localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
    })
    await page.goto(`/writing/${bookId}`)
    await until(async () => (await texts(page)).length).toBe(BLOCKS)

    // Far blocks are skipped; those in view are drawn at the top, the middle and the end.
    await until(() => drawn(page)).toEqual({ undrawn: [], skipped: expect.any(Number) })
    expect((await drawn(page)).skipped).toBeGreaterThan(BLOCKS / 2)
    // The caret can jump to either end from the keyboard: a skipped block there would take it to the wrong place.
    expect(await skippedAt(page, [0, BLOCKS - 1])).toEqual([false, false])
    // The skipped blocks keep their place: the body is as tall as with every block laid out.
    const before = await heights(page)
    expect(Math.abs(before.windowed - before.full) / before.full).toBeLessThan(0.03)
    for (const where of [0.5, 1]) {
      await page.locator('.mz-editor-scroll').evaluate((el, f) => (el.scrollTop = f * el.scrollHeight), where)
      await until(async () => (await drawn(page)).undrawn).toEqual([])
    }

    // Keyboard jumps to both ends of the body.
    await page.locator('[data-test="chapter-body"] .ProseMirror > p').nth(BLOCKS - 3).click()
    // The editor takes a caret at the very start within 200 ms of gaining focus for the browser's
    // own reset of the selection, and puts the old one back: the keys come after that, as a
    // person's would.
    await page.waitForTimeout(300)
    await page.keyboard.press('Control+End')
    await page.keyboard.type('尾')
    await page.keyboard.press('Control+Home')
    await page.keyboard.type('首')
    await until(async () => {
      const t = await texts(page)
      return [t[0], t[BLOCKS - 1]]
    }).toEqual([`首${paragraph(0)}`, `${paragraph(BLOCKS - 1)}尾`])
    await until(async () => (await drawn(page)).undrawn).toEqual([])

    // Counting, saving and finding take the whole chapter, laid out or not.
    const typed = [`首${paragraph(0)}`, ...lines.slice(1, -1), `${paragraph(BLOCKS - 1)}尾`]
    await until(() => page.locator('[data-test="chapter-count"]').innerText()).toBe(`本章: ${typed.join('').length}`)
    await page.keyboard.press('Control+s')
    await until(async () => (await suite.api(tokens, `/writing/chapter/chapterDetail?id=${chapterId}`, undefined, 'GET')).textContent).toBe(typed.join('\n'))
    const saved = await suite.api(tokens, `/writing/chapter/chapterDetail?id=${chapterId}`, undefined, 'GET')
    expect(saved.contentJson.content.map((p: { content: { text: string }[] }) => p.content.map((t) => t.text).join(''))).toEqual(typed)
    await page.locator('[data-test="editor-find"]').click()
    const find = page.locator('[data-test="find-dialog"]')
    await find.locator('[data-test="find-search"]').fill('清风')
    await until(() => find.locator('[data-test="find-counter"]').innerText()).toMatch(new RegExp(`/${BLOCKS}$`))
    await find.locator('[data-test="find-search"]').fill('第777段')
    await until(() => find.locator('[data-test="find-counter"]').innerText()).toBe('1/1')
    await find.locator('[data-test="find-next"]').click()
    // The far match is selected, laid out and marked as the current one.
    await until(() =>
      page.evaluate(() => {
        const current = document.querySelector('[data-test="chapter-body"] .mz-find-match-current')
        const block = current?.closest('.ProseMirror > *')
        return block ? [block.textContent, getComputedStyle(block).display !== 'none'] : null
      }),
    ).toEqual([paragraph(776), true])
    await find.locator('[data-test="find-close"]').click()

    // An anchor in the middle of the chapter, far from the caret: the typed text lands there.
    const target = 400
    let pos = 1
    for (let i = 0; i < target; i += 1) pos += (i === 0 ? paragraph(0).length + 1 : paragraph(i).length) + 2
    expect(await skippedAt(page, [target])).toEqual([true])
    // The caret's block is drawn as soon as the selection moves there, before the next frame: a key
    // typed into a skipped block would land at its start.
    const skippedOnJump = await page.evaluate(
      ({ chapterId, at, target }) => {
        window.dispatchEvent(new CustomEvent('mz-writing-plot-anchor-jump', { detail: { chapterId, anchorStart: at, anchorEnd: at } }))
        const block = document.querySelectorAll('[data-test="chapter-body"] .ProseMirror > *')[target]!
        return getComputedStyle(block).display === 'none'
      },
      { chapterId, at: pos + 2, target },
    )
    expect(skippedOnJump).toBe(false)
    await page.keyboard.type('中')
    await until(async () => (await texts(page))[target]).toBe(`${paragraph(target).slice(0, 2)}中${paragraph(target).slice(2)}`)
    await until(async () => (await drawn(page)).undrawn).toEqual([])

    // Scrolled through, the blocks are measured: the body's height still matches.
    for (const where of [0, 0.25, 0.75]) {
      await page.locator('.mz-editor-scroll').evaluate((el, f) => (el.scrollTop = f * el.scrollHeight), where)
      await until(async () => (await drawn(page)).undrawn).toEqual([])
    }
    const after = await heights(page)
    expect(Math.abs(after.windowed - after.full) / after.full).toBeLessThan(0.01)

    // Select all and type: one paragraph is left, whatever was skipped.
    await page.keyboard.press('Control+a')
    await page.keyboard.type('新')
    await until(() => texts(page)).toEqual(['新'])
    await until(() => page.locator('[data-test="chapter-count"]').innerText()).toBe('本章: 1')

    // The same with an input method over a selection of a long body.
    await page.keyboard.press('Control+z')
    await until(async () => (await texts(page)).length).toBe(BLOCKS)
    await page.keyboard.press('Control+a')
    const cdp = await context.newCDPSession(page)
    for (const t of ['x', 'xi', 'xin']) await cdp.send('Input.imeSetComposition', { text: t, selectionStart: t.length, selectionEnd: t.length })
    await cdp.send('Input.insertText', { text: '心' })
    await until(() => texts(page)).toEqual(['心'])
    expect(errors).toEqual([])
    await context.close()
  }, 180_000)
})
