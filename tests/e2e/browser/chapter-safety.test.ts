// What the author types is never lost: typing on while the service is down keeps every word on
// the machine and sends it once the service is back; every choice in the conflict dialog keeps
// the text it throws away as a local version; and a history version restored from the
// history dialog replaces the chapter.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { rmSync } from 'node:fs'
import { startService } from '../support/service'
import { openPage } from '../support/browser'
import { api, bookWithChapter, chapterDetail, register, sessionValue, type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()

// A loaded two-core machine answers slowly: every wait allows several seconds.
const until = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 })

const saveState = (page: Page) => page.locator('[data-test="save-state"]')
const body = (page: Page) => page.locator('[data-test="chapter-body"] .ProseMirror')
const paragraphs = async (page: Page) => (await body(page).locator('> p').allTextContents()).filter((p) => p !== '')

async function signedInPage(origin: string, tokens: Tokens) {
  return openPage(suite.browser, origin, { localStorage: { 'mz-user': await sessionValue(origin, tokens) } })
}

/** Opens the book's writing page (its only chapter opens by itself) and waits for it to be in step. */
async function openChapter(page: Page, bookId: number) {
  await page.goto(`/writing/${bookId}`)
  await body(page).waitFor()
  await until(() => saveState(page).getAttribute('data-state')).toBe('synced')
}

/** Types at the end of the body. */
async function typeAtEnd(page: Page, text: string, newParagraph = false) {
  await body(page).click()
  await page.keyboard.press('Control+End')
  if (newParagraph) await page.keyboard.press('Enter')
  await page.keyboard.insertText(text)
}

/** Every record of one object store of the page's chapter store (IndexedDB "mz-writing-local"). */
function localRecords(page: Page, storeName: string): Promise<any[]> {
  return page.evaluate(
    (name) =>
      new Promise<any[]>((resolve, reject) => {
        const open = indexedDB.open('mz-writing-local')
        open.onerror = () => reject(open.error)
        open.onsuccess = () => {
          const db = open.result
          const req = db.transaction(name, 'readonly').objectStore(name).getAll()
          req.onsuccess = () => {
            db.close()
            resolve(req.result)
          }
          req.onerror = () => {
            db.close()
            reject(req.error)
          }
        }
      }),
    storeName,
  )
}

describe('typing while the service is down', () => {
  it('keeps every word locally, shows the offline state, and sends it all when the service is back', { timeout: 180_000 }, async () => {
    // This test stops its service: it gets one of its own.
    let own = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' } })
    const dataDir = own.dataDir
    const port = Number(new URL(own.origin).port)
    try {
      const tokens = await register(own.origin)
      const { bookId, chapterId } = await bookWithChapter(own.origin, tokens, '断网记')
      const { context, page } = await signedInPage(own.origin, tokens)
      await openChapter(page, bookId)

      const first = '第一段：风从北方来。'
      await typeAtEnd(page, first)
      await until(async () => (await chapterDetail(own.origin, tokens, chapterId)).textContent).toBe(first)
      await until(() => saveState(page).getAttribute('data-state')).toBe('synced')

      await own.stop({ keepData: true })
      const second = '第二段：灯灭了，笔还在走。'
      await typeAtEnd(page, second, true)
      await until(() => saveState(page).getAttribute('data-state')).toBe('offline')
      expect(await saveState(page).innerText()).toContain('离线')
      const third = '第三段：天亮以前，写完这一章。'
      await typeAtEnd(page, third, true)
      // The change restarts the save: it passes through the local save to offline again.
      await until(() => saveState(page).getAttribute('data-state')).not.toBe('offline')
      await until(() => saveState(page).getAttribute('data-state')).toBe('offline')

      const all = [first, second, third]
      expect(await paragraphs(page)).toEqual(all)
      // The machine holds all of it, marked unsent, with one queued action for the chapter.
      const [record] = (await localRecords(page, 'chapter_contents')).filter((r) => r.chapterId === chapterId)
      expect(record).toMatchObject({ textContent: all.join('\n'), dirty: true, baseTextContent: first })
      const outbox = await localRecords(page, 'sync_outbox')
      expect(outbox).toHaveLength(1)
      expect(outbox[0]).toMatchObject({ status: 'pending', payload: { chapterId, textContent: all.join('\n') } })

      // Back on the same address with the same data, the author opens the chapter again: the
      // unsent draft is shown and sent, without a conflict with its own text.
      own = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' }, dataDir, port })
      await page.reload()
      await body(page).waitFor()
      await until(() => paragraphs(page)).toEqual(all)
      await until(async () => (await chapterDetail(own.origin, tokens, chapterId)).textContent).toBe(all.join('\n'))
      await until(() => saveState(page).getAttribute('data-state')).toBe('synced')
      expect(await page.locator('.mz-conflict-dialog').isVisible()).toBe(false)
      expect((await localRecords(page, 'chapter_conflicts')).length).toBe(0)
      await until(() => localRecords(page, 'sync_outbox')).toEqual([])

      // Down again: the "同步" button sends what was typed meanwhile once the service is back.
      await own.stop({ keepData: true })
      const fourth = '第四段：雨停了。'
      await typeAtEnd(page, fourth, true)
      await until(() => saveState(page).getAttribute('data-state')).toBe('offline')
      own = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' }, dataDir, port })
      const full = [...all, fourth].join('\n')
      await page.locator('[data-test="sync-now"]').click()
      await until(async () => (await chapterDetail(own.origin, tokens, chapterId)).textContent).toBe(full)
      await until(() => saveState(page).getAttribute('data-state')).toBe('synced')
      await until(() => localRecords(page, 'sync_outbox')).toEqual([])
      // "同步" sends like the automatic sync: its version is an automatic snapshot, not a manual one.
      const [newest] = await api(own.origin, tokens, `/writing/chapter/chapterHistoryList?chapterId=${chapterId}`)
      expect(newest).toMatchObject({ contentVersion: (await chapterDetail(own.origin, tokens, chapterId)).contentVersion, type: 0 })
      const [synced] = (await localRecords(page, 'chapter_contents')).filter((r) => r.chapterId === chapterId)
      expect(synced).toMatchObject({ dirty: false, conflict: false, baseTextContent: full })
      await context.close()
    } finally {
      await own.stop({ keepData: true })
      rmSync(dataDir, { recursive: true, force: true })
    }
  })
})

const REMOTE_TEXT = '甲设备写下的句子。'
const LOCAL_TEXT = '乙设备的另一种写法。'
const MERGED_TEXT = '合并：甲乙两种写法各取一半。'

interface ChoiceCase {
  action: 'remote' | 'local' | 'merge' | 'copy'
  /** The chapter's text on the service and in the editor afterwards. */
  kept: string
  /** Texts the choice drops from the chapter: each must be kept as a version of it. */
  dropped: { text: string; source: 'local' | 'remote' }[]
}

const choices: ChoiceCase[] = [
  { action: 'remote', kept: REMOTE_TEXT, dropped: [{ text: LOCAL_TEXT, source: 'local' }] },
  { action: 'local', kept: LOCAL_TEXT, dropped: [{ text: REMOTE_TEXT, source: 'remote' }] },
  {
    action: 'merge',
    kept: MERGED_TEXT,
    dropped: [
      { text: REMOTE_TEXT, source: 'remote' },
      { text: LOCAL_TEXT, source: 'local' },
    ],
  },
  { action: 'copy', kept: REMOTE_TEXT, dropped: [{ text: LOCAL_TEXT, source: 'local' }] },
]

describe('two devices edit one chapter', () => {
  it.each(choices)('choice $action keeps every dropped text as a local version', async ({ action, kept, dropped }) => {
    const tokens = await register(suite.service.origin)
    const { bookId, chapterId } = await bookWithChapter(suite.service.origin, tokens, '双城')
    const one = await signedInPage(suite.service.origin, tokens)
    const two = await signedInPage(suite.service.origin, tokens)
    try {
      for (const { page } of [one, two]) await openChapter(page, bookId)

      await typeAtEnd(one.page, REMOTE_TEXT)
      await until(async () => (await chapterDetail(suite.service.origin, tokens, chapterId)).textContent).toBe(REMOTE_TEXT)

      await typeAtEnd(two.page, LOCAL_TEXT)
      await two.page.keyboard.press('Control+s')
      const dialog = two.page.locator('.mz-conflict-dialog')
      await until(() => saveState(two.page).getAttribute('data-state')).toBe('conflict')
      await dialog.locator('[data-side="remote"]').getByText(REMOTE_TEXT).waitFor()
      await dialog.locator('[data-side="local"]').getByText(LOCAL_TEXT).waitFor()

      if (action === 'merge') await dialog.locator('.mz-merge-text textarea').fill(MERGED_TEXT)
      await dialog.locator(`[data-action="${action}"]`).click()
      await dialog.waitFor({ state: 'hidden' })

      await until(async () => (await chapterDetail(suite.service.origin, tokens, chapterId)).textContent).toBe(kept)
      await until(() => paragraphs(two.page)).toEqual([kept])
      await until(() => saveState(two.page).getAttribute('data-state')).toBe('synced')

      const versions = (await localRecords(two.page, 'chapter_versions')).filter((v) => v.chapterId === chapterId)
      for (const d of dropped) {
        expect(versions.filter((v) => v.source === d.source).map((v) => v.textContent), `${d.source} versions`).toContain(d.text)
      }
      // The service's copy met at the conflict is always kept.
      expect(versions.find((v) => v.source === 'remote' && v.remark === '云端快照')?.textContent).toBe(REMOTE_TEXT)
      const [record] = (await localRecords(two.page, 'chapter_contents')).filter((r) => r.chapterId === chapterId)
      expect(record).toMatchObject({ textContent: kept, dirty: false, conflict: false })
      expect((await localRecords(two.page, 'chapter_conflicts')).filter((c) => c.chapterId === chapterId)).toEqual([])

      if (action === 'copy') {
        // The local text also lives on as a new chapter of the book.
        const [volume] = await api(suite.service.origin, tokens, `/writing/volume/volumeTree?bookId=${bookId}`)
        const copy = volume.children.find((c: any) => c.title === '第1章（本地副本）')
        expect(copy, JSON.stringify(volume.children)).toBeDefined()
        expect((await chapterDetail(suite.service.origin, tokens, copy.id)).textContent).toBe(LOCAL_TEXT)
      }
    } finally {
      await one.context.close()
      await two.context.close()
    }
  })
})

describe('keeping the local text while the service is down', () => {
  it('leaves the dialog open as pending, and resolves when chosen again once the service is back', { timeout: 180_000 }, async () => {
    let own = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' } })
    const dataDir = own.dataDir
    const port = Number(new URL(own.origin).port)
    try {
      const tokens = await register(own.origin)
      const { bookId, chapterId } = await bookWithChapter(own.origin, tokens, '断桥')
      const one = await signedInPage(own.origin, tokens)
      const two = await signedInPage(own.origin, tokens)
      for (const { page } of [one, two]) await openChapter(page, bookId)
      await typeAtEnd(one.page, REMOTE_TEXT)
      await until(async () => (await chapterDetail(own.origin, tokens, chapterId)).textContent).toBe(REMOTE_TEXT)
      await one.context.close()

      const page = two.page
      await typeAtEnd(page, LOCAL_TEXT)
      await page.keyboard.press('Control+s')
      const dialog = page.locator('.mz-conflict-dialog')
      await dialog.locator('[data-side="remote"]').getByText(REMOTE_TEXT).waitFor()

      await own.stop({ keepData: true })
      await dialog.locator('[data-action="local"]').click()
      await until(() => saveState(page).getAttribute('data-state')).toBe('pending')
      await until(() => dialog.locator('[data-action="local"]').isEnabled()).toBe(true)
      expect(await dialog.isVisible()).toBe(true)
      expect(await page.locator('.el-message').filter({ hasText: '已使用本地版本覆盖云端' }).count()).toBe(0)
      expect((await localRecords(page, 'chapter_conflicts')).map((c) => c.local.textContent)).toEqual([LOCAL_TEXT])

      own = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' }, dataDir, port })
      await dialog.locator('[data-action="local"]').click()
      await dialog.waitFor({ state: 'hidden' })
      await until(async () => (await chapterDetail(own.origin, tokens, chapterId)).textContent).toBe(LOCAL_TEXT)
      await until(() => page.locator('.el-message').filter({ hasText: '已使用本地版本覆盖云端' }).count()).toBeGreaterThan(0)
      await until(() => saveState(page).getAttribute('data-state')).toBe('synced')
      expect(await paragraphs(page)).toEqual([LOCAL_TEXT])
      expect(await localRecords(page, 'chapter_conflicts')).toEqual([])
      await two.context.close()
    } finally {
      await own.stop({ keepData: true })
      rmSync(dataDir, { recursive: true, force: true })
    }
  })
})

describe('history dialog', () => {
  it('lists the service history, compares a version with the current text, and restores it', async () => {
    const tokens = await register(suite.service.origin)
    const { bookId, chapterId } = await bookWithChapter(suite.service.origin, tokens, '旧稿')
    const doc = (lines: string[]) => ({ type: 'doc', content: lines.map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })) })
    const draft = ['初稿第一行', '初稿第二行']
    const revised = ['改稿第一行', '初稿第二行', '新增第三行']
    // The revision is an explicit save: an automatic one this soon would share the draft's version.
    await api(suite.service.origin, tokens, '/writing/chapter/chapterSaveContent', { id: chapterId, title: '第1章', textContent: draft.join('\n'), contentJson: doc(draft), expectedVersion: 0 })
    await api(suite.service.origin, tokens, '/writing/chapter/chapterSaveContent', { id: chapterId, title: '第1章', textContent: revised.join('\n'), contentJson: doc(revised), expectedVersion: 1, runPostProcess: true })

    const { context, page, errors } = await signedInPage(suite.service.origin, tokens)
    try {
      await openChapter(page, bookId)
      expect(await paragraphs(page)).toEqual(revised)
      await page.locator('.mz-editor-toolbar').getByRole('button', { name: '历史' }).click()
      const dialog = page.locator('.mz-history-dialog')
      await until(() => dialog.locator('.el-dialog__title').innerText()).toBe('第1章 · 历史版本')
      const cards = dialog.locator('.mz-history-card')
      await until(() => cards.count()).toBe(2)
      // Newest first, and the first is selected.
      await until(() => dialog.locator('.mz-history-preview').innerText()).toBe(revised.join('\n'))

      await cards.nth(1).click()
      await until(() => dialog.locator('.mz-history-preview').innerText()).toBe(draft.join('\n'))
      await dialog.getByText('与当前对比').click()
      await until(() => dialog.locator('header strong').innerText()).toBe('与当前正文对比')
      const rows = () =>
        dialog.locator('.mz-diff-row').evaluateAll((els) =>
          els.map((el) => [...el.querySelectorAll('span')].map((s) => s.textContent!.trim()).join('|')),
        )
      await until(rows).toEqual(['-|1||初稿第一行', '+||1|改稿第一行', '|2|2|初稿第二行', '+||3|新增第三行'])

      await dialog.getByRole('button', { name: '恢复此版本' }).click()
      const confirm = page.locator('.el-message-box')
      await until(() => confirm.innerText()).toContain('恢复会用该历史版本覆盖当前章节正文，当前正文将被替换，是否继续？')
      await confirm.getByRole('button', { name: '恢复' }).click()
      await until(() => page.locator('.el-message').filter({ hasText: '历史版本已恢复' }).count()).toBeGreaterThan(0)
      await dialog.waitFor({ state: 'hidden' })

      await until(() => paragraphs(page)).toEqual(draft)
      const detail = await chapterDetail(suite.service.origin, tokens, chapterId)
      expect(detail).toMatchObject({ textContent: draft.join('\n'), contentVersion: 3 })
      await until(() => saveState(page).getAttribute('data-state')).toBe('synced')
      expect(errors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('switching the sync mode from the status bar', () => {
  it('keeps typing on the machine in local-only mode and sends it when switched back to auto', { timeout: 120_000 }, async () => {
    const tokens = await register(suite.service.origin)
    const { bookId, chapterId } = await bookWithChapter(suite.service.origin, tokens, '本地稿')
    const { context, page } = await signedInPage(suite.service.origin, tokens)
    await openChapter(page, bookId)
    const modeButton = page.locator('[data-test="sync-mode"]')

    await modeButton.click()
    await until(() => saveState(page).getAttribute('data-state')).toBe('local_only')
    await until(() => modeButton.innerText()).toContain('仅本地')
    const text = '只在本机写下的一段。'
    await typeAtEnd(page, text)
    await until(async () => (await localRecords(page, 'chapter_contents')).find((r) => r.chapterId === chapterId)?.textContent).toBe(text)
    await until(() => saveState(page).getAttribute('data-state')).toBe('local_only')
    // Well past the automatic sync delay, nothing has gone out; the machine holds it as unsent.
    await new Promise((r) => setTimeout(r, 3_000))
    expect((await chapterDetail(suite.service.origin, tokens, chapterId)).textContent ?? '').toBe('')
    expect((await localRecords(page, 'chapter_contents')).find((r) => r.chapterId === chapterId)).toMatchObject({ dirty: true, localOnly: true })
    await until(() => saveState(page).getAttribute('data-state')).toBe('local_only')

    await modeButton.click()
    await until(() => modeButton.innerText()).toContain('自动同步')
    await until(async () => (await chapterDetail(suite.service.origin, tokens, chapterId)).textContent).toBe(text)
    await until(() => saveState(page).getAttribute('data-state')).toBe('synced')
    await until(async () => (await localRecords(page, 'sync_outbox')).length).toBe(0)
    await context.close()
  })
})
