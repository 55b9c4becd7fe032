// The writing assistant and the chat "妙笔" in a real browser against a real mz-service whose
// built-in offline writer answers: a ghost completion taken with Tab, a polish kept and one
// discarded, a chat question about a referenced chapter, and a blurb written in the book dialog.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser({ MZ_SERVICE_INVITE_REQUIRED: 'false', MZ_AI_SEED: '11', MZ_AI_PIECE_DELAY_MS: '5' })
const { api, register } = suite

const LINE1 = '林风推开木门，门外是一片白茫茫的雪原。'
const LINE2 = '林风回头望了一眼，屋里的灯还亮着。'

async function bookWithChapter(tokens: Tokens) {
  const book = await api(tokens, '/writing/book/bookAdd', { title: '雪原' })
  await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
  const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
  const chapter = await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '雪夜', volumeId: String(volume.id) })
  const lines = [LINE1, LINE2]
  await api(tokens, '/writing/chapter/chapterSaveContent', {
    id: chapter.id,
    title: '雪夜',
    textContent: lines.join('\n'),
    contentJson: { type: 'doc', content: lines.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) },
    expectedVersion: 0,
  })
  return { bookId: Number(book.id), chapterId: Number(chapter.id) }
}

async function signedInPage(tokens: Tokens) {
  return openPage(suite.browser, suite.service.origin, {
    localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
  })
}

const until = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 })
const body = (page: Page) => page.locator('[data-test="chapter-body"] .ProseMirror')
const paragraph = (page: Page, n: number) => body(page).locator('p').nth(n)

async function openChapter(page: Page, bookId: number) {
  await page.goto(`/writing/${bookId}`)
  await until(() => paragraph(page, 0).textContent()).toBe(LINE1)
  await until(() => page.locator('[data-test="save-state"]').getAttribute('data-state')).toBe('synced')
}

describe('writing assistant', () => {
  it('shows a ghost continuation at the end of the text and takes it with Tab', async () => {
    const tokens = await register()
    const { bookId } = await bookWithChapter(tokens)
    const { context, page } = await signedInPage(tokens)
    await openChapter(page, bookId)
    await paragraph(page, 1).click()
    await page.keyboard.press('End')
    await page.keyboard.press('Control+End')
    await page.keyboard.type('林风深吸一口气，握紧了手中的刀。')
    const ghost = page.locator('.ghost-text')
    await until(() => ghost.count()).toBe(1)
    const suggestion = (await ghost.textContent()) ?? ''
    expect(suggestion).toContain('林风')
    await page.keyboard.press('Tab')
    await until(() => ghost.count()).toBe(0)
    await until(() => paragraph(page, 1).textContent()).toBe(`${LINE2}林风深吸一口气，握紧了手中的刀。${suggestion}`)
    await context.close()
  })

  it('keeps one polish and discards another', async () => {
    const tokens = await register()
    const { bookId } = await bookWithChapter(tokens)
    const { context, page } = await signedInPage(tokens)
    await openChapter(page, bookId)

    await paragraph(page, 0).click({ clickCount: 3 })
    await page.locator('[data-test="bubble-ai"]').click()
    await page.locator('[data-test="ai-polish"]').click()
    const review = page.locator('[data-test="ai-review"]')
    await review.waitFor()
    await until(() => review.textContent()).toContain(LINE1)
    const polished = (await paragraph(page, 0).textContent()) ?? ''
    expect(polished).not.toBe(LINE1)
    expect(polished.startsWith('林风推开木门')).toBe(true)
    expect(await page.locator('.ai-review-highlight').count()).toBeGreaterThan(0)
    await page.locator('[data-test="ai-review-accept"]').click()
    await until(() => review.count()).toBe(0)
    await until(() => page.locator('[data-test="save-state"]').getAttribute('data-state')).toBe('synced')
    expect(await paragraph(page, 0).textContent()).toBe(polished)

    await paragraph(page, 1).click({ clickCount: 3 })
    await page.locator('[data-test="bubble-ai"]').click()
    await page.locator('[data-test="ai-expand"]').click()
    await review.waitFor()
    await until(() => paragraph(page, 1).textContent()).not.toBe(LINE2)
    await page.locator('[data-test="ai-review-discard"]').click()
    await until(() => paragraph(page, 1).textContent()).toBe(LINE2)
    expect(await paragraph(page, 0).textContent()).toBe(polished)
    await context.close()
  })
})

describe('chat 妙笔', () => {
  it('answers a question about a referenced chapter and keeps it in the session', async () => {
    const tokens = await register()
    const { bookId } = await bookWithChapter(tokens)
    const { context, page } = await signedInPage(tokens)
    await openChapter(page, bookId)
    await page.locator('[data-test="rail-magic"]').click()
    await page.locator('[data-test="ai-chat"]').waitFor()
    await page.locator('[data-test="chat-attach-chapter"]').click()
    await page.locator('[data-test="chat-pick-chapter"]').first().click()
    await until(() => page.locator('[data-test="chat-references"]').textContent()).toContain('雪夜')
    await page.locator('.mz-chat-input textarea').fill('这一章的冲突够不够，下一拍该怎么接？')
    await page.locator('[data-test="chat-send"]').click()
    const answer = page.locator('[data-test="chat-msg-ai"]')
    await until(() => answer.count()).toBe(1)
    await until(() => page.locator('[data-test="chat-send"]').count()).toBe(1) // the stop button is gone
    await until(() => answer.locator('.mz-chat-md').textContent()).toContain('林风')
    expect(await answer.locator('.mz-chat-md strong').count()).toBeGreaterThan(0) // Markdown
    // The name comes from the referenced chapter only: the question does not hold it.
    // Stored on the service with the question.
    const [session] = await api(tokens, `/ai/ai_chat/sessionList?bookId=${bookId}`, undefined, 'GET')
    const history = await api(tokens, `/ai/ai_chat/history?sessionId=${session.id}`, undefined, 'GET')
    expect(history.map((m: { role: string }) => m.role)).toEqual(['user', 'ai'])
    expect(history[1].content).toContain('林风')
    await context.close()
  })
})

describe('book dialog', () => {
  it('writes a blurb from the title', async () => {
    const tokens = await register()
    const { context, page } = await signedInPage(tokens)
    await page.goto('/myBooks')
    await page.locator('[data-test="book-create"]').click()
    const dialog = page.locator('.mz-book-dialog')
    await dialog.waitFor()
    await dialog.getByPlaceholder('请输入作品名称').fill('长夜将尽')
    await page.locator('[data-test="blurb-generate"]').click()
    await until(() => dialog.locator('textarea').inputValue()).toContain('《长夜将尽》')
    await context.close()
  })
})

describe('workflow book builder', () => {
  it('goes from one idea to a built book through the six steps, and reopens a planned draft whole', { timeout: 180_000 }, async () => {
    const tokens = await register()
    const { context, page } = await signedInPage(tokens)
    const next = (label: string) => page.locator('.wf-foot').getByRole('button', { name: label })
    await page.goto('/workflowBook')
    await page.getByLabel('灵感内容').fill('一个能看见寿命余额的医生，某天发现全城人的寿命都变成了“24小时”')
    await next('下一步：题材定调').click()
    // Entering a step generates it.
    await until(() => page.locator('.wf-option').count()).toBeGreaterThan(1)
    await until(() => page.locator('.wf-option.chosen').count()).toBe(1)
    await next('下一步：平台定向').click()
    await page.getByRole('button', { name: 'AI 推荐' }).click()
    await until(() => next('下一步：世界设定').isEnabled()).toBe(true)
    await next('下一步：世界设定').click()
    await until(() => page.locator('.wf-levels li').count()).toBeGreaterThan(2)
    await next('下一步：角色卡池').click()
    await until(() => page.locator('.wf-role').count()).toBeGreaterThan(2)
    const hero = (await page.locator('.wf-hero strong').first().textContent()) ?? ''
    await next('下一步：生成大纲').click()
    await until(() => page.locator('.wf-chapter').count()).toBe(60)
    expect(await page.locator('.wf-volume').first().textContent()).toContain(hero)

    // The draft on the service holds every step; reopening it at step 6 keeps them all.
    const draftId = Number(new URL(page.url()).searchParams.get('draftId') ?? 0) || (await api(tokens, '/writing/workflow/draftHistory?status=all', undefined, 'GET'))[0].id
    await until(async () => (await api(tokens, `/writing/workflow/draftInfo?id=${draftId}`, undefined, 'GET')).outlineData?.volumes?.length ?? 0).toBe(3)
    await page.goto(`/workflowBook?draftId=${draftId}`)
    await until(() => page.locator('.wf-chapter').count()).toBe(60)
    const stored = await api(tokens, `/writing/workflow/draftInfo?id=${draftId}`, undefined, 'GET')
    expect(stored.currentStep).toBe(6)
    expect(stored.outlineData.volumes).toHaveLength(3)
    expect(stored.modelLockedAt).toBeTruthy()

    await next('完成，开始写作').click()
    await until(() => new URL(page.url()).pathname).toBe('/workflowBook/workbench')
    const bookId = Number(new URL(page.url()).searchParams.get('bookId'))
    expect(Number(new URL(page.url()).searchParams.get('draftId'))).toBe(draftId)
    const tree = await api(tokens, `/writing/volume/volumeTree?bookId=${bookId}`, undefined, 'GET')
    expect(tree).toHaveLength(3)
    for (const volume of tree) {
      expect(volume.planMeta?.goal).toBeTruthy()
      expect(volume.children).toHaveLength(20)
      for (const chapter of volume.children) expect(chapter.planMeta?.sceneBeats?.length).toBeGreaterThan(0)
    }
    expect(tree[0].children[0].title).toBe(stored.outlineData.volumes[0].chapters[0].title)
    const history = await api(tokens, '/writing/workflow/draftHistory?status=completed', undefined, 'GET')
    expect(history.map((e: { id: number }) => e.id)).toEqual([draftId])
    await context.close()
  })
})

describe('chapter generation workbench', () => {
  it('writes two chapters unattended, stops at a chapter that has text, and the text is on the service after a reload', { timeout: 180_000 }, async () => {
    const tokens = await register()
    const book = await api(tokens, '/writing/book/bookAdd', { title: '雾港', category: '悬疑灵异' })
    await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
    const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
    const add = (title: string, summary: string) =>
      api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title, summary, volumeId: String(volume.id) })
    const first = await add('第1章 雾起', '沈青在雾港码头接下一封来历不明的信。')
    const second = await add('第2章 夜渡', '沈青连夜渡江，追查写信的人。')
    const third = await add('第3章 旧宅', '旧宅里的账册。')
    const kept = '旧宅的门虚掩着，沈青没有进去。'
    await api(tokens, '/writing/chapter/chapterSaveContent', { id: third.id, title: '第3章 旧宅', textContent: kept, expectedVersion: 0 })

    const { context, page } = await signedInPage(tokens)
    // The first chapter is empty: the run starts on entry.
    await page.goto(`/workflowBook/workbench?bookId=${book.id}`)
    const label = (id: number) => page.locator(`[data-test="bench-label-${id}"]`)
    await until(() => label(third.id).textContent(), 150_000).toContain('待确认')
    await until(() => page.locator('[data-test="bench-status"]').textContent()).toBe('下一章已有正文，已暂停自动推进')
    expect(await page.locator('[data-test="bench-main"]').textContent()).toContain('确认继续本章')
    expect(await page.locator('[data-test="bench-text"]').inputValue()).toBe(kept)
    for (const c of [first, second]) expect(await label(c.id).textContent()).toMatch(/已完成 · \d+字/)

    const detail = (id: number) => api(tokens, `/writing/chapter/chapterDetail?id=${id}`, undefined, 'GET')
    const written: string[] = []
    for (const c of [first, second]) {
      const d = await detail(c.id)
      // The default target: at least the 1968-word minimum, at most a little past the 2688 maximum.
      const words = d.textContent.replace(/\s/g, '').length
      expect(words).toBeGreaterThanOrEqual(1968)
      expect(words).toBeLessThan(2688 + 1300)
      expect(d.textContent).toMatch(/[。！？”」]$/)
      written.push(d.textContent)
    }
    expect(written[0]).not.toBe(written[1])
    expect((await detail(third.id)).textContent).toBe(kept)

    // Asking before continuing on the chapter that already had text; cancelling changes nothing.
    await page.locator('[data-test="bench-main"]').click()
    const confirm = page.locator('.el-message-box')
    await until(() => confirm.textContent()).toContain('继续后会在当前章节基础上补写')
    await confirm.getByRole('button', { name: '取消' }).click()
    expect(await page.locator('[data-test="bench-status"]').getAttribute('data-run')).toBe('paused')

    await page.reload()
    await page.locator(`[data-test="bench-chapter-${first.id}"]`).waitFor()
    await until(() => page.locator('[data-test="bench-text"]').inputValue()).toBe(written[0])
    await page.locator(`[data-test="bench-chapter-${second.id}"]`).click()
    await until(() => page.locator('[data-test="bench-text"]').inputValue()).toBe(written[1])
    expect(await label(first.id).textContent()).toMatch(/\d+字/)
    await context.close()
  })
})
