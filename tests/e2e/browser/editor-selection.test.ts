// The editor around a selection, in a real browser against a real mz-service: the selection
// toolbar and its plot binding, copying and clearing; anchor jumps; the toolbar's history
// restore; the frame that follows the editor's width.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()
const { api, register } = suite

const docOf = (lines: string[]) => ({
  type: 'doc',
  content: lines.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })),
})

/** A book with one chapter whose text went through the given saves, oldest first. */
async function bookWithChapter(tokens: Tokens, title: string, saves: string[][]) {
  const book = await api(tokens, '/writing/book/bookAdd', { title: '雪原' })
  await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
  const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
  const chapter = await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title, volumeId: String(volume.id) })
  let version = 0
  for (const lines of saves) {
    const saved = await api(tokens, '/writing/chapter/chapterSaveContent', {
      id: chapter.id,
      title,
      textContent: lines.join('\n'),
      contentJson: docOf(lines),
      expectedVersion: version,
      // Explicit after the first: quick automatic saves of one client share one history version.
      runPostProcess: version > 0,
    })
    version = Number(saved?.contentVersion ?? version + 1)
  }
  return { bookId: Number(book.id), chapterId: Number(chapter.id) }
}

async function signedInPage(tokens: Tokens, viewport?: { width: number; height: number }) {
  const opened = await openPage(suite.browser, suite.service.origin, {
    viewport,
    localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
  })
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.service.origin })
  return opened
}

// A loaded two-core machine answers slowly: every wait allows several seconds.
const until = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 })

const body = (page: Page) => page.locator('[data-test="chapter-body"] .ProseMirror')
const bubble = (page: Page) => page.locator('[data-test="editor-bubble"]')
const toasts = (page: Page) => page.locator('.el-message').allInnerTexts()

async function openChapter(page: Page, bookId: number, firstLine: string) {
  await page.goto(`/writing/${bookId}`)
  await until(() => body(page).locator('p').first().textContent()).toBe(firstLine)
  await until(() => page.locator('[data-test="save-state"]').getAttribute('data-state')).toBe('synced')
}

/** Selects the first paragraph with the mouse (a triple click). */
async function selectFirstParagraph(page: Page) {
  await body(page).locator('p').first().click({ clickCount: 3 })
}

const LINE1 = '林风推开木门，门外是一片白茫茫的雪原，寒风卷着碎雪扑面而来。'
const LINE2 = '远处传来钟声。'

describe('editor selection toolbar', () => {
  it('binds a selected passage to the timeline, keeps it marked, copies it and clears it', async () => {
    const tokens = await register()
    const filler = Array.from({ length: 60 }, (_, i) => `雪原上的第${i + 1}行脚印。`)
    const { bookId, chapterId } = await bookWithChapter(tokens, '雪夜', [[LINE1, LINE2, ...filler]])
    const { context, page, errors } = await signedInPage(tokens)
    await openChapter(page, bookId, LINE1)
    await page.evaluate(() => {
      const w = window as any
      w.__plot = []
      window.addEventListener('mz-writing-plot-selection', (e) => w.__plot.push((e as CustomEvent).detail))
    })

    await selectFirstParagraph(page)
    await bubble(page).waitFor()
    // 48 px high, centred on the selection, 10 px above it (or below it near the editor's top).
    const geometry = () =>
      page.evaluate(() => {
        const range = window.getSelection()!.getRangeAt(0).getBoundingClientRect()
        const el = document.querySelector('[data-test="editor-bubble"]')!
        const box = el.getBoundingClientRect()
        const areaTop = document.querySelector('.mz-editor-scroll')!.getBoundingClientRect().top
        const below = range.top - areaTop < 58
        return {
          height: box.height,
          // Positions are whole pixels: within one pixel of the exact place.
          centred: Math.abs((box.left + box.right) / 2 - (range.left + range.right) / 2) <= 1,
          placement: el.getAttribute('data-placement'),
          expected: below ? 'bottom' : 'top',
          gapRight: Math.abs(below ? box.top - (range.bottom + 10) : range.top - 10 - box.bottom) <= 1,
        }
      })
    const first = await geometry()
    expect(first).toMatchObject({ height: 48, centred: true, gapRight: true, placement: first.expected })
    // It follows the text when the editor scrolls (here past the point where it flips below).
    await page.locator('.mz-editor-scroll').evaluate((el) => el.scrollBy(0, 40))
    await until(async () => {
      const now = await geometry()
      return now.gapRight && now.centred && now.placement === now.expected ? now.placement : 'misplaced'
    }).not.toBe('misplaced')
    await page.locator('.mz-editor-scroll').evaluate((el) => el.scrollTo(0, 0))
    await until(async () => (await geometry()).gapRight).toBe(true)

    await bubble(page).locator('[data-test="bubble-bind"]').click()
    await bubble(page).locator('[data-test="bind-timeline"]').click()
    await until(() => page.evaluate(() => (window as any).__plot.length)).toBe(1)
    const detail = await page.evaluate(() => (window as any).__plot[0])
    expect(detail).toEqual({
      bookId: String(bookId),
      chapterId,
      chapterTitle: '雪夜',
      anchorStart: 1,
      anchorEnd: 1 + LINE1.length,
      anchorText: LINE1,
      anchorLabel: `雪夜 · ${LINE1.slice(0, 18)}`,
      type: 'bind-timeline',
    })
    await bubble(page).waitFor({ state: 'detached' })
    await until(() => page.evaluate(() => JSON.parse(localStorage.getItem('mz-writing-editor') ?? '{}').rightPanelActiveTool)).toBe('timeline')
    // The timeline panel takes the passage: with no event yet it offers a new one made from it.
    const eventDialog = page.getByRole('dialog', { name: '新增时间节点' })
    await eventDialog.waitFor()
    await eventDialog.getByRole('button', { name: '取消' }).click()
    await eventDialog.waitFor({ state: 'hidden' })
    await body(page).focus()

    // Alt+/ with the selection still there brings the toolbar back.
    await page.keyboard.press('Alt+Slash')
    await bubble(page).waitFor()
    expect(await page.evaluate(() => (window as any).__plot.length)).toBe(1)

    // The selection stays marked while the focus is elsewhere.
    await page.locator('[data-test="chapter-title"]').focus()
    await bubble(page).waitFor({ state: 'detached' })
    await until(() => page.locator('.mz-selection-kept').allTextContents().then((t) => t.join(''))).toBe(LINE1)

    // A right-click on the selection brings the toolbar back, in binding mode now that the
    // right panel shows the timeline.
    await body(page).locator('p').first().click({ button: 'right', position: { x: 40, y: 8 } })
    await bubble(page).waitFor()
    expect(await bubble(page).getAttribute('data-mode')).toBe('bind')
    expect(await page.evaluate(() => window.getSelection()?.toString())).toBe(LINE1)

    await bubble(page).locator('[data-test="bubble-back"]').click()
    await bubble(page).locator('[data-test="bubble-more"]').click()
    await bubble(page).locator('[data-test="bubble-copy"]').click()
    await until(() => toasts(page)).toContain('已复制片段')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(LINE1)

    await bubble(page).locator('[data-test="bubble-clear"]').click()
    await bubble(page).waitFor({ state: 'detached' })
    expect(await page.evaluate(() => window.getSelection()?.isCollapsed)).toBe(true)
    await expect(page.locator('.mz-selection-kept').count()).resolves.toBe(0)

    // Copying and clearing send no plot selection.
    expect(await page.evaluate(() => (window as any).__plot.length)).toBe(1)
    expect(errors).toEqual([])
    await context.close()
  })

  it('jumps to an anchor, in this chapter or another one, and warns when its positions no longer exist', async () => {
    const tokens = await register()
    const { bookId, chapterId } = await bookWithChapter(tokens, '雪夜', [[LINE1, LINE2]])
    const { context, page } = await signedInPage(tokens)
    await openChapter(page, bookId, LINE1)
    const jump = (detail: object) =>
      page.evaluate((d) => window.dispatchEvent(new CustomEvent('mz-writing-plot-anchor-jump', { detail: d })), detail)

    const start = 1 + LINE1.length + 2
    await jump({ chapterId, anchorStart: start, anchorEnd: start + LINE2.length, anchorText: LINE2 })
    await until(() => page.evaluate(() => window.getSelection()?.toString())).toBe(LINE2)

    await jump({ chapterId, anchorStart: 5, anchorEnd: 100_000, anchorText: '不存在' })
    await until(() => toasts(page)).toContain('正文位置已变化，请在章节内手动定位锚点文本')
    expect(await page.evaluate(() => window.getSelection()?.toString())).toBe(LINE2)

    // An anchor in another chapter opens that chapter first, then selects the passage.
    const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${bookId}`, undefined, 'GET')
    const other = await api(tokens, '/writing/chapter/chapterAdd', { bookId, title: '晨光', volumeId: String(volume.id) })
    const OTHER = ['天亮了，雪停了。', '林风看见远山。']
    await api(tokens, '/writing/chapter/chapterSaveContent', { id: other.id, title: '晨光', textContent: OTHER.join('\n'), contentJson: docOf(OTHER), expectedVersion: 0 })
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('mz-writing-catalog-refresh')))
    await until(() => page.locator('[data-test="chapter-row"]').count()).toBe(2)
    const at = 1 + OTHER[0].length + 2
    await jump({ chapterId: Number(other.id), anchorStart: at, anchorEnd: at + 4, anchorText: '林风看见' })
    await until(() => page.locator('[data-test="chapter-title"]').inputValue()).toBe('晨光')
    await until(() => page.evaluate(() => window.getSelection()?.toString())).toBe('林风看见')
    await context.close()
  })

  it('restores a history version from the toolbar and shows it in the editor', async () => {
    const tokens = await register()
    const OLD = '初稿：林风独自走进雪原。'
    const { bookId } = await bookWithChapter(tokens, '雪夜', [[OLD], [LINE1, LINE2]])
    const { context, page } = await signedInPage(tokens)
    await openChapter(page, bookId, LINE1)
    await page.evaluate(() => {
      const w = window as any
      w.__refreshes = 0
      window.addEventListener('mz-writing-catalog-refresh', () => (w.__refreshes += 1))
    })
    const dialog = page.locator('.mz-history-dialog')
    async function restore(text: string) {
      await dialog.locator('.mz-history-card', { hasText: text }).first().click()
      await dialog.getByRole('button', { name: '恢复此版本' }).click()
      await page.locator('.el-message-box').getByRole('button', { name: '恢复' }).click()
      await dialog.waitFor({ state: 'detached' })
    }

    await page.locator('[data-test="editor-history"]').click()
    await restore(OLD)
    await until(() => toasts(page)).toContain('历史版本已恢复')
    await until(() => body(page).locator('p').allTextContents()).toEqual([OLD])
    await until(() => page.locator('[data-test="chapter-count"]').innerText()).toBe(`本章: ${OLD.length}`)
    expect(await page.evaluate(() => (window as any).__refreshes)).toBe(1)

    // The chapter menu's "历史版本" restores the later text into the open chapter.
    await page.locator('[data-test="chapter-row"]').first().click({ button: 'right' })
    await page.locator('[data-test="chapter-menu-history"]').click()
    await restore(LINE2)
    await until(() => body(page).locator('p').allTextContents()).toEqual([LINE1, LINE2])
    await until(() => page.locator('[data-test="save-state"]').getAttribute('data-state')).toBe('synced')
    await context.close()
  })

  it('drops toolbar and status labels when the editor gets narrow, and takes them back', async () => {
    const tokens = await register()
    const { bookId } = await bookWithChapter(tokens, '雪夜', [[LINE1]])
    const { context, page } = await signedInPage(tokens, { width: 1600, height: 900 })
    await openChapter(page, bookId, LINE1)
    const toolbar = page.locator('[data-test="editor-toolbar"]')
    const editorClass = () => page.locator('.mz-writing-editor').getAttribute('class')

    await until(() => toolbar.getAttribute('data-icons-only')).toBe('false')
    expect(await editorClass()).not.toMatch(/is-compact/)

    // "背景" lists the themes; choosing one switches the whole interface.
    await page.locator('[data-test="editor-background"]').click()
    await page.locator('.el-dropdown-menu__item[data-theme="dark"]').click()
    await until(() => page.evaluate(() => document.documentElement.className)).toContain('theme-dark')
    expect(await page.evaluate(() => localStorage.getItem('mz-theme'))).toBe('dark')
    expect(await toolbar.locator('.mz-tool-label', { hasText: '排版' }).isVisible()).toBe(true)

    await page.setViewportSize({ width: 1200, height: 900 })
    await until(editorClass).toMatch(/is-compact/)
    expect(await editorClass()).not.toMatch(/is-tight/)

    // The sidebar keeps its 280 px: what is left is too narrow for the labelled buttons, wide
    // enough for the icons.
    await page.setViewportSize({ width: 720, height: 900 })
    await until(editorClass).toMatch(/is-tight/)
    await until(() => toolbar.getAttribute('data-icons-only')).toBe('true')
    expect(await toolbar.locator('.mz-tool-label', { hasText: '排版' }).isVisible()).toBe(false)
    expect(await page.locator('[data-test="editor-layout"]').getAttribute('title')).toBe('排版')
    expect(await page.locator('[data-test="editor-history"]').getAttribute('title')).toBe('历史版本')
    const fits = await page.evaluate(() => {
      const bar = document.querySelector('[data-test="editor-toolbar"]') as HTMLElement
      return bar.scrollWidth <= bar.clientWidth
    })
    expect(fits).toBe(true)

    // Narrower still, the status bar's items no longer fit with their labels either.
    await page.setViewportSize({ width: 480, height: 900 })
    await until(() => page.locator('[data-test="editor-status"]').getAttribute('data-icons-only')).toBe('true')
    expect(await page.locator('[data-test="sync-now"] .mz-status-label').isVisible()).toBe(false)
    expect(await toolbar.getAttribute('data-icons-only')).toBe('true')

    await page.setViewportSize({ width: 1600, height: 900 })
    await until(() => toolbar.getAttribute('data-icons-only')).toBe('false')
    await until(() => page.locator('[data-test="editor-status"]').getAttribute('data-icons-only')).toBe('false')
    await until(editorClass).not.toMatch(/is-compact/)
    await context.close()
  })
})
