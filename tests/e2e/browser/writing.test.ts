// The writing workspace in a real browser against a real mz-service: shelf, chapter tree,
// editor saving and syncing, import and export, recycle bin, and a two-device conflict.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { execFileSync } from 'node:child_process'
import { openPage } from '../support/browser'
import { type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()
const { api, register } = suite

async function signedInPage(tokens: Tokens) {
  return openPage(suite.browser, suite.service.origin, {
    localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
  })
}

// A loaded two-core machine answers slowly: every wait allows several seconds.
const until = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 })

const chapterRows = (page: Page) => page.locator('[data-test="chapter-row"]')
const chapterTitles = (page: Page) => chapterRows(page).locator('.mz-title').allInnerTexts()
const saveState = (page: Page) => page.locator('[data-test="save-state"]')

describe('writing workspace', () => {
  it('creates a book, builds its tree, reorders by drag and drop, and keeps 2,000 typed characters', async () => {
    const tokens = await register()
    const { context, page, errors } = await signedInPage(tokens)
    await page.goto('/myBooks')
    await page.locator('[data-test="shelf"]').waitFor()
    await page.locator('[data-test="book-create"]').click()
    await page.locator('input[data-test="book-title-input"], [data-test="book-title-input"] input').first().fill('山海行')
    await page.locator('[data-test="book-save"]').click()
    await page.waitForURL(/\/writing\/\d+$/)
    const bookId = Number(page.url().split('/').pop())
    await until(() => page.locator('[data-test="writing-book-title"]').innerText()).toBe('山海行')

    // A book without volumes: a new chapter asks for a volume first.
    await page.locator('[data-test="add-chapter"]').click()
    await page.locator('[data-test="volume-save"]').click()
    await until(() => page.locator('[data-test="volume-row"]').count()).toBe(1)
    for (let i = 0; i < 3; i += 1) {
      await page.locator('[data-test="add-chapter"]').click()
      await until(() => chapterRows(page).count()).toBe(i + 1)
      // The new chapter opens for renaming in place; Escape keeps its default name.
      await page.locator('input.mz-rename').waitFor()
      await page.keyboard.press('Escape')
      await page.locator('input.mz-rename').waitFor({ state: 'detached' })
    }
    expect(await chapterTitles(page)).toEqual(['第1章', '第2章', '第3章'])

    // One tree menu at a time, and the row of an open menu keeps its hover look.
    await chapterRows(page).nth(1).click({ button: 'right' })
    await page.locator('.mz-context-menu').waitFor()
    await until(() => chapterRows(page).nth(1).getAttribute('class')).toContain('menu-open')
    await page.locator('[data-test="volume-menu"]').click()
    await page.locator('[data-test="volume-menu-head"]').waitFor()
    expect(await page.locator('.mz-context-menu').count()).toBe(0)
    await until(() => page.locator('[data-test="volume-row"]').getAttribute('class')).toContain('menu-open')
    await chapterRows(page).nth(0).click({ button: 'right' })
    await page.locator('[data-test="volume-menu-head"]').waitFor({ state: 'hidden' })
    await until(() => page.locator('[data-test="volume-row"]').getAttribute('class')).not.toContain('menu-open')
    await page.keyboard.press('Escape')
    await page.locator('[data-test="tree-search"]').click()
    await page.locator('.mz-context-menu').waitFor({ state: 'detached' })

    // Drag the third chapter onto the first.
    await chapterRows(page).nth(2).dragTo(chapterRows(page).nth(0))
    await until(() => chapterTitles(page)).toEqual(['第3章', '第1章', '第2章'])
    const tree = await api(tokens, `/writing/volume/volumeTree?bookId=${bookId}`, undefined, 'GET')
    expect(tree[0].children.map((c: any) => c.title)).toEqual(['第3章', '第1章', '第2章'])

    // Write 2,000 characters into the first chapter shown.
    await chapterRows(page).nth(0).click()
    const body = page.locator('[data-test="chapter-body"] .ProseMirror')
    await body.waitFor()
    await body.click()
    const text = '天地玄黄宇宙洪荒日月盈昃辰宿列张'.repeat(125)
    const bookTotal = () => page.locator('[data-test="book-total"]').innerText()
    expect(await bookTotal()).toBe('总字数: 0')
    await page.keyboard.insertText(text.slice(0, 1000))
    await page.keyboard.press('Enter')
    await page.keyboard.insertText(text.slice(1000))
    await until(() => page.locator('[data-test="chapter-count"]').innerText()).toBe('本章: 2000')
    await until(() => saveState(page).innerText(), 15_000).toContain('已完成')
    expect(await saveState(page).getAttribute('title')).toBe('已同步云端')
    // The header's book total follows the chapter without a reload, and the service agrees after one.
    await until(bookTotal).toBe('总字数: 2000')

    await page.reload()
    await until(() => chapterTitles(page)).toEqual(['第3章', '第1章', '第2章'])
    await until(bookTotal).toBe('总字数: 2000')
    await chapterRows(page).nth(0).click()
    const paragraphs = async () => (await page.locator('[data-test="chapter-body"] .ProseMirror > p').allTextContents()).filter((p) => p !== '')
    await until(paragraphs).toEqual([text.slice(0, 1000), text.slice(1000)])
    await until(() => saveState(page).innerText()).toContain('已完成')
    // The phone preview shows the chapter as soon as it opens, and follows typing.
    await page.locator('[data-test="rail-preview"]').click()
    const preview = page.locator('[data-test="preview-screen"] p')
    await until(() => preview.allInnerTexts()).toEqual([text.slice(0, 1000), text.slice(1000)])
    await page.locator('[data-test="chapter-body"] .ProseMirror').click()
    await page.keyboard.press('Control+End')
    await page.keyboard.insertText('尾声')
    await until(() => preview.last().innerText()).toBe(text.slice(1000) + '尾声')
    await until(() => saveState(page).getAttribute('data-state')).toBe('synced')

    // The tree's recycle bin keeps the promise of its delete confirmation: the deleted chapter
    // comes back with its text, and a deleted volume can be purged for good.
    const bin = page.locator('[data-test="chapter-bin"]')
    await page.locator('[data-test="tree-delete"]').click()
    await page.locator('.el-message-box', { hasText: '删除后可在回收站恢复' }).getByRole('button', { name: '确定' }).click()
    await until(() => chapterTitles(page)).toEqual(['第1章', '第2章'])
    await page.locator('[data-test="tree-recycle"]').click()
    await until(() => bin.locator('[data-test="bin-chapter"]').allInnerTexts()).toEqual([expect.stringContaining('第3章')])
    await bin.locator('[data-test="bin-chapter-restore"]').click()
    await until(() => bin.locator('[data-test="chapter-bin-empty"]').innerText()).toContain('回收站空空如也')
    await until(() => chapterTitles(page)).toEqual(['第3章', '第1章', '第2章'])
    const [restored] = (await api(tokens, `/writing/volume/volumeTree?bookId=${bookId}`, undefined, 'GET'))[0].children
    expect((await api(tokens, `/writing/chapter/chapterDetail?id=${restored.id}`, undefined, 'GET')).textContent).toBe(`${text.slice(0, 1000)}\n${text.slice(1000)}尾声`)
    await page.keyboard.press('Escape')
    await bin.waitFor({ state: 'hidden' })

    await page.locator('[data-test="volume-menu"]').click()
    await page.locator('.el-dropdown-menu__item', { hasText: '删除本卷' }).click()
    await page.locator('.el-message-box', { hasText: '删除后可在回收站恢复' }).getByRole('button', { name: '确定' }).click()
    await until(() => page.locator('[data-test="volume-row"]').count()).toBe(0)
    await page.locator('[data-test="tree-recycle"]').click()
    await until(() => bin.locator('[data-test="bin-volume"]').innerText()).toContain('3 章')
    await bin.locator('[data-test="bin-volume-purge"]').click()
    await page.locator('.el-message-box').getByRole('button', { name: '彻底删除' }).click()
    await until(() => bin.locator('[data-test="chapter-bin-empty"]').isVisible()).toBe(true)
    expect(await api(tokens, `/writing/chapter/chapterRecycleList?bookId=${bookId}`, undefined, 'GET')).toEqual({ volumes: [], chapters: [] })
    expect(errors).toEqual([])
    await context.close()
  })

  it('imports a 300-chapter GBK text file and exports it with the same chapters and text', async () => {
    const tokens = await register()
    const lines: string[] = []
    for (let i = 1; i <= 300; i += 1) lines.push(`第${i}章 旅途${i}`, `这是第${i}章的正文，行者向北。`, '')
    const gbk = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: lines.join('\r\n') })
    const { context, page } = await signedInPage(tokens)
    await page.goto('/myBooks')
    await page.locator('[data-test="book-import"]').click()
    await page.locator('[data-test="import-file"]').setInputFiles({ name: '长路.txt', mimeType: 'text/plain', buffer: gbk })
    await page.locator('[data-test="import-preview"]').click()
    await until(() => page.locator('[data-test="import-summary"]').innerText(), 20_000).toMatch(/识别到 300 章/)
    await page.locator('[data-test="import-confirm"]').click()
    await until(() => page.locator('[data-test="import-chapters"]').innerText(), 30_000).toBe('300')
    await page.locator('[data-test="import-open"]').click()
    await page.waitForURL(/\/writing\/\d+$/)
    const bookId = Number(page.url().split('/').pop())
    await until(() => chapterRows(page).count(), 20_000).toBe(300)

    // Chapters imported into the book: the preview names where they go and what it did with the
    // text before the first heading.
    await page.getByRole('button', { name: '导入/导出' }).click()
    await page.locator('.el-dropdown-menu__item:visible', { hasText: '导入' }).click()
    await page.locator('[data-test="import-file"]').setInputFiles({
      name: '续篇.txt',
      mimeType: 'text/plain',
      buffer: Buffer.from('写在续篇之前的话。\n第301章 续篇\n新的一章。\n'),
    })
    await page.locator('[data-test="import-preview"]').click()
    await until(() => page.locator('[data-test="import-volume"]').innerText(), 20_000).toContain('追加到分卷“正文”的末尾')
    await until(() => page.locator('[data-test="import-warnings"]').innerText()).toContain('第一章之前有 9 字未归入章节，已作为章节“前言”导入')
    await page.locator('[data-test="import-confirm"]').click()
    await until(() => chapterRows(page).count(), 20_000).toBe(302)
    await page.keyboard.press('Escape')

    // Export through the service with the same call the export dialog makes.
    const res = await fetch(`${suite.service.origin}/api/writing/book/bookExport`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens.token}` },
      body: JSON.stringify({ id: bookId, format: 'txt' }),
    })
    expect(res.headers.get('content-type')).not.toContain('application/json')
    const exported = await res.text()
    for (const i of [1, 150, 300]) {
      expect(exported).toContain(`第${i}章 旅途${i}`)
      expect(exported).toContain(`这是第${i}章的正文，行者向北。`)
    }
    expect(exported.match(/第\d+章 旅途\d+/g)?.length).toBe(300)
    await context.close()
  })

  it('sends a book to the recycle bin, restores it, and purges it', async () => {
    const tokens = await register()
    await api(tokens, '/writing/book/bookAdd', { title: '沉舟' })
    const { context, page } = await signedInPage(tokens)
    await page.goto('/myBooks')
    const card = page.locator('[data-test="book-card"]')
    await until(() => card.count()).toBe(1)
    await card.locator('[data-test="book-more"]').click()
    await page.locator('.el-dropdown-menu__item', { hasText: '删除作品' }).click()
    await page.locator('.el-message-box').getByRole('button', { name: '删除' }).click()
    await until(() => card.count()).toBe(0)
    await until(() => page.locator('[data-test="shelf-empty"]').innerText()).toContain('暂无作品')

    await page.locator('[data-test="recycle-open"]').click()
    await until(() => page.locator('[data-test="bin-row"]').count()).toBe(1)
    // A book without a cover shows the program's own background picture.
    const cover = await page.locator('[data-test="bin-cover"]').evaluate((el) => getComputedStyle(el).backgroundImage)
    const coverUrl = /^url\("(.+)"\)$/.exec(cover)?.[1] ?? ''
    const coverWidth = await page.evaluate(
      (src) =>
        new Promise<number>((resolve) => {
          const img = new Image()
          img.onload = () => resolve(img.naturalWidth)
          img.onerror = () => resolve(0)
          img.src = src
        }),
      coverUrl,
    )
    expect(coverWidth).toBeGreaterThan(0)
    await page.locator('[data-test="bin-restore"]').click()
    await until(() => page.locator('.mz-bin').innerText()).toContain('回收站空空如也')
    await page.keyboard.press('Escape')
    await until(() => card.count()).toBe(1)

    const [{ id }] = await api(tokens, '/writing/book/bookList', {})
    await api(tokens, '/writing/book/bookDelete', { ids: [id] })
    await page.locator('[data-test="recycle-open"]').click()
    await until(() => page.locator('[data-test="bin-row"]').count()).toBe(1)
    await page.locator('[data-test="bin-purge"]').click()
    await page.locator('.el-message-box').getByRole('button', { name: '彻底删除' }).click()
    await until(() => page.locator('.mz-bin').innerText()).toContain('回收站空空如也')
    expect((await api(tokens, '/writing/book/bookRecyclePage', { page: 1, size: 10 })).pagination.total).toBe(0)
    await context.close()
  })

  it('brings a chapter edited in two browser profiles to the conflict dialog', async () => {
    const tokens = await register()
    const book = await api(tokens, '/writing/book/bookAdd', { title: '双城' })
    await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
    const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
    await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第1章', volumeId: String(volume.id) })

    const one = await signedInPage(tokens)
    const two = await signedInPage(tokens)
    for (const { page } of [one, two]) {
      await page.goto(`/writing/${book.id}`)
      await page.locator('[data-test="chapter-body"] .ProseMirror').waitFor()
      await until(() => saveState(page).innerText()).toContain('已完成')
    }
    await one.page.locator('[data-test="chapter-body"] .ProseMirror').click()
    await one.page.keyboard.insertText('甲设备写下的句子。')
    await until(() => saveState(one.page).innerText(), 15_000).toContain('已完成')

    await two.page.locator('[data-test="chapter-body"] .ProseMirror').click()
    await two.page.keyboard.insertText('乙设备的另一种写法。')
    await two.page.keyboard.press('Control+s')
    await until(() => saveState(two.page).innerText(), 15_000).toContain('版本冲突')
    expect(await saveState(two.page).getAttribute('title')).toBe('发现版本冲突')
    await until(() => two.page.locator('.el-dialog').filter({ hasText: '甲设备写下的句子' }).count()).toBeGreaterThan(0)
    await one.context.close()
    await two.context.close()
  })
})
