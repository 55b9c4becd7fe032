// The story bible beside the chapter, in a real browser against a real mz-service: a character
// made and edited in the side panel survives a reload; the panel floats out and docks back with
// its edits; a setting goes to "未分组" and back; the character's name is highlighted in the
// chapter with its card and dismissed for this book only; a sensitive word is marked and counted;
// a storyline laid out on the canvas keeps its places, and a passage bound to a timeline event is
// found again from the panel, also when the event is far down a long timeline. In a long chapter
// names and sensitive words are marked where the author reads, the count covers the whole chapter.
// Inspirations: a tagged note recorded on its page is found under its tag in the writing page's
// notes tool, a note typed there is saved when the tool closes at once, and the editor's
// "加入灵感" stores the selected passage tagged "正文片段".
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser({ MZ_SERVICE_INVITE_REQUIRED: 'false' })
const { api, register } = suite

const LINE1 = '林墨推开木门，门外是一片白茫茫的雪原。'
const LINE2 = '他在怀里摸到一小包冰毒，心里一沉。'

async function bookWithChapter(tokens: Tokens, title: string) {
  const book = await api(tokens, '/writing/book/bookAdd', { title })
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
  return Number(book.id)
}

const until = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 })
const body = (page: Page) => page.locator('[data-test="chapter-body"] .ProseMirror')

async function openBook(page: Page, bookId: number) {
  await page.goto(`/writing/${bookId}`)
  await until(() => body(page).locator('p').first().textContent()).toBe(LINE1)
}

async function pick(page: Page, select: string, option: string) {
  await page.locator(`[data-test="${select}"]`).click()
  await page.locator('.el-select-dropdown:visible .el-select-dropdown__item', { hasText: option }).first().click()
}

describe('story bible', () => {
  it('keeps characters and settings beside the chapter, highlights names and marks sensitive words', { timeout: 180_000 }, async () => {
    const tokens = await register()
    const bookId = await bookWithChapter(tokens, '雪原')
    const otherBook = await bookWithChapter(tokens, '别册')
    await api(tokens, '/writing/character/characterAdd', { bookId: otherBook, name: '林墨' })
    const { context, page } = await openPage(suite.browser, suite.service.origin, {
      localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
    })
    await openBook(page, bookId)

    // The sensitive word is marked and counted.
    await until(() => page.locator('[data-test="sensitive-status"]').textContent()).toBe('敏感词: 1 处')
    expect(await body(page).locator('.mz-sensitive').textContent()).toBe('冰毒')
    expect(await page.locator('[data-test="sensitive-status"]').getAttribute('title')).toBe('冰毒 · 违禁品 · 1次')

    // A new character (its group is made first), named and described.
    await page.locator('[data-test="rail-character"]').click()
    const panel = page.locator('[data-test="character-panel"]')
    await panel.locator('[data-test="add-item"]').click()
    await until(() => panel.locator('[data-test="bible-item"]').count()).toBe(1)
    await until(() => panel.locator('[data-test="character-name"]').inputValue()).toBe('新角色')
    await panel.locator('[data-test="character-name"]').fill('林墨')
    await panel.locator('[data-test="character-appearance"]').fill('青衫布鞋，眉间一道旧疤')
    await panel.locator('[data-test="character-personality"]').click()
    await until(() => panel.locator('[data-test="bible-item"]').textContent()).toBe('林墨')

    // The name is now highlighted in the chapter; its card shows the character.
    const mark = body(page).locator('.mz-entity')
    await until(() => mark.count()).toBe(1)
    const card = page.locator('[data-test="entity-card"]')
    // The card shows what the names were built from: hovered again until the description is in.
    await until(async () => {
      await page.locator('[data-test="chapter-title"]').hover()
      await mark.hover()
      return (await card.count()) ? card.textContent() : ''
    }).toContain('外貌：青衫布鞋，眉间一道旧疤')
    expect(await card.textContent()).toContain('角色')

    // Popped out into a floating dialog (no desktop host here), edited there, docked back.
    await page.locator('[data-test="panel-popout"]').click()
    const floating = page.locator('[data-test="floating-panel"]')
    await floating.waitFor()
    await until(() => page.locator('[data-test="right-panel"]').count()).toBe(0)
    await floating.locator('[data-test="character-personality"]').fill('沉默寡言')
    await floating.locator('[data-test="floating-dock"]').click()
    await until(() => floating.count()).toBe(0)
    await until(() => panel.locator('[data-test="character-personality"]').inputValue()).toBe('沉默寡言')

    // Dismissed for this book: the mark goes and stays gone after a reload.
    await mark.hover()
    await card.locator('[data-test="entity-dismiss"]').click()
    await until(() => mark.count()).toBe(0)

    // A setting to "未分组" and back.
    await page.locator('[data-test="rail-settings"]').click()
    const settings = page.locator('[data-test="settings-panel"]')
    await settings.locator('[data-test="add-item"]').click()
    await until(() => settings.locator('[data-test="setting-name"]').inputValue()).toBe('新设定')
    const ungrouped = settings.locator('[data-folder="virtual-ungrouped"] [data-test="bible-item"]')
    await pick(page, 'setting-group', '未分组')
    await until(() => ungrouped.count()).toBe(1)
    let tree = await api(tokens, `/writing/world_setting/worldSettingTree?bookId=${bookId}`, undefined, 'GET')
    expect(tree.find((g: any) => g.isVirtual).children.map((s: any) => s.name)).toEqual(['新设定'])
    await pick(page, 'setting-group', '新建分组')
    await until(() => ungrouped.count()).toBe(0)
    tree = await api(tokens, `/writing/world_setting/worldSettingTree?bookId=${bookId}`, undefined, 'GET')
    expect(tree[0].children.map((s: any) => s.name)).toEqual(['新设定'])

    // Stored HTML enters only through the editor's schema: no handler runs.
    await api(tokens, '/writing/world_setting/worldSettingUpdate', { id: tree[0].children[0].id, detail: '<p>山门<img src="x" onerror="window.__pwned = 1"></p>' })

    // After a reload everything typed is there; the dismissed name stays unmarked in this book.
    await page.reload()
    await until(() => body(page).locator('p').first().textContent()).toBe(LINE1)
    await until(() => settings.locator('[data-test="setting-detail"]').textContent()).toContain('山门')
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined()
    await page.locator('[data-test="rail-character"]').click()
    await until(() => panel.locator('[data-test="character-appearance"]').inputValue()).toBe('青衫布鞋，眉间一道旧疤')
    expect(await panel.locator('[data-test="character-personality"]').inputValue()).toBe('沉默寡言')
    await until(() => page.locator('[data-test="sensitive-status"]').textContent()).toBe('敏感词: 1 处')
    expect(await mark.count()).toBe(0)

    // Another book still marks the same name.
    await openBook(page, otherBook)
    await until(() => body(page).locator('.mz-entity').count()).toBe(1)

    // A long chapter (400 paragraphs, each with the name and the word): the status counts every
    // occurrence, the marks are on the paragraphs the editor lays out and follow the scrolling.
    const longBook = await bookWithChapter(tokens, '长卷')
    await api(tokens, '/writing/character/characterAdd', { bookId: longBook, name: '林墨' })
    const [{ children: [longChapter] }] = await api(tokens, `/writing/volume/volumeTree?bookId=${longBook}`, undefined, 'GET')
    const paragraphs = Array.from({ length: 400 }, (_, i) => (i === 0 ? LINE1 : `第${i}段，林墨在雪原上摸到冰毒。`))
    await api(tokens, '/writing/chapter/chapterSaveContent', {
      id: longChapter.id, title: '雪夜', textContent: paragraphs.join('\n'), expectedVersion: 1,
      contentJson: { type: 'doc', content: paragraphs.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) },
    })
    await openBook(page, longBook)
    await until(() => page.locator('[data-test="sensitive-status"]').textContent()).toBe('敏感词: 399 处')
    const markedMiddle = () =>
      page.evaluate(() => {
        const ps = [...document.querySelectorAll('[data-test="chapter-body"] .ProseMirror > p')].slice(150, 250)
        return ps.filter((p) => p.querySelector('.mz-sensitive') && p.querySelector('.mz-entity')).length
      })
    await until(() => body(page).locator('.mz-entity').count()).toBeGreaterThan(0)
    expect(await body(page).locator('.mz-sensitive').count()).toBeLessThan(399)
    expect(await markedMiddle()).toBe(0)
    // Scrolled to the middle of the chapter: the paragraphs shown there are marked.
    await body(page).evaluate((el) => {
      let box: HTMLElement | null = el.parentElement
      while (box && box.scrollHeight <= box.clientHeight + 1) box = box.parentElement
      const scroller = box ?? document.scrollingElement!
      scroller.scrollTop = scroller.scrollHeight / 2
    })
    await until(markedMiddle).toBeGreaterThan(10)
    await context.close()
  })

  it('lays out a storyline on the canvas and binds a passage to a timeline event', { timeout: 180_000 }, async () => {
    const tokens = await register()
    const bookId = await bookWithChapter(tokens, '山河')
    const { context, page } = await openPage(suite.browser, suite.service.origin, {
      localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
    })
    await openBook(page, bookId)
    const overview = () => api(tokens, `/writing/storyline/storylineList?bookId=${bookId}`, undefined, 'GET')

    // Three nodes, on the full-screen canvas: the first (its storyline "主线" is made with it),
    // then two branches of it.
    await page.locator('[data-test="rail-storyline"]').click()
    const panel = page.locator('[data-test="storyline-panel"]')
    await panel.getByRole('button', { name: '新建第一个节点' }).click()
    const addNode = async (title: string) => {
      await page.locator('[data-test="node-title"]').fill(title)
      await page.locator('[data-test="node-save"]').click()
      await until(() => panel.locator('[data-test="storyline-node"]', { hasText: title }).count()).toBe(1)
      // The dialog's overlay takes the pointer until it has faded out.
      await page.locator('[data-test="node-title"]').waitFor({ state: 'hidden' })
    }
    await addNode('雪夜出山')
    await panel.locator('[data-test="storyline-full"]').click()
    const node = (title: string) => panel.locator('[data-test="storyline-node"]', { hasText: title })
    for (const title of ['竹林遇伏', '古寺借宿']) {
      await node('雪夜出山').click()
      await panel.getByRole('button', { name: '加分支' }).click()
      await addNode(title)
    }
    let all = await overview()
    const id = (title: string) => String(all.nodes.find((n: any) => n.title === title).id)
    expect(all.storylines.map((l: any) => l.title)).toEqual(['主线'])
    expect(all.nodes.map((n: any) => [n.title, n.positionX, n.positionY])).toEqual([['雪夜出山', 300, 80], ['竹林遇伏', 420, 230], ['古寺借宿', 680, 230]])
    expect(all.nodeRelations.map((r: any) => [r.fromNodeId, r.toNodeId, r.relationType])).toEqual([
      [id('雪夜出山'), id('竹林遇伏'), 'branch'],
      [id('雪夜出山'), id('古寺借宿'), 'branch'],
    ])
    await until(() => panel.locator('path.mz-sl-line').count()).toBe(2)

    // Dragged by 100, 150 at 100%: the card and its line move, the place is saved.
    const box = (await node('竹林遇伏').boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width / 2 + 50, box.y + box.height / 2 + 75, { steps: 4 })
    await page.mouse.move(box.x + box.width / 2 + 100, box.y + box.height / 2 + 150, { steps: 4 })
    await page.mouse.up()
    const line = panel.locator(`path[data-to="${id('竹林遇伏')}"]`)
    expect(await line.getAttribute('d')).toBe('M 470 152 C 501 152, 501 452, 532 452')
    await until(async () => (await overview()).nodes.find((n: any) => n.title === '竹林遇伏').positionX).toBe(520)
    all = await overview()
    expect(all.nodes.find((n: any) => n.title === '竹林遇伏').positionY).toBe(380)
    await page.keyboard.press('Escape')
    await until(() => panel.locator('[data-test="storyline-full"]').textContent()).toBe('全屏')

    // After a reload the node is where it was left.
    await page.reload()
    await until(() => body(page).locator('p').first().textContent()).toBe(LINE1)
    await until(() => node('竹林遇伏').getAttribute('style')).toContain('translate(520px, 380px)')

    // A passage bound from the editor while the timeline is not shown: the panel takes it when it
    // opens, with no event yet it offers a new event made from it. (The toolbar opens on its
    // binding buttons while the storyline panel is shown.)
    await body(page).locator('p').first().click({ clickCount: 3 })
    await page.locator('[data-test="editor-bubble"][data-mode="bind"] [data-test="bind-timeline"]').click()
    const timeline = page.locator('[data-test="timeline-panel"]')
    await page.locator('[data-test="event-title"]').waitFor()
    await page.locator('[data-test="event-title"]').fill('林墨出门')
    await page.locator('[data-test="event-time"]').fill('第一日清晨')
    await page.locator('[data-test="event-save"]').click()
    await until(() => timeline.locator('[data-test="timeline-title"]').allTextContents()).toEqual(['林墨出门'])
    await until(() => timeline.locator('[data-test="timeline-anchor"]').textContent()).toBe(LINE1)
    all = await overview()
    expect(all.timelineEvents[0]).toMatchObject({ title: '林墨出门', summary: LINE1, chapterId: expect.any(String) })
    expect(all.bindings).toMatchObject([{ timelineEventId: String(all.timelineEvents[0].id), anchorText: LINE1, anchorStart: 1, anchorEnd: 1 + LINE1.length }])

    // Back to the passage from the panel.
    await body(page).locator('p').nth(1).click()
    await until(() => page.evaluate(() => window.getSelection()?.toString())).toBe('')
    await timeline.locator('[data-test="timeline-jump"]').click()
    await until(() => page.evaluate(() => window.getSelection()?.toString())).toBe(LINE1)

    // A long timeline: 240 events come before the bound one. The list draws only the rows near
    // its visible part; a row far down is reached by scrolling and by the keyboard, and "跳转"
    // still goes to the bound passage from there.
    for (let i = 1; i <= 240; i += 1) await api(tokens, '/writing/timeline/timelineEventAdd', { bookId, title: `前事${i}`, timeLabel: `前${i}日`, timeOrder: 0 })
    await page.reload()
    await until(() => body(page).locator('p').first().textContent()).toBe(LINE1)
    const list = timeline.locator('[data-test="timeline-list"]')
    await until(() => list.getAttribute('data-count')).toBe('241')
    const rows = timeline.locator('[data-test="timeline-row"]')
    expect(await rows.count()).toBeLessThan(40)
    expect(await rows.first().getAttribute('aria-setsize')).toBe('241')
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2))
    await timeline.locator('[data-test="timeline-title"]', { hasText: /^前事122$/ }).click()
    await until(() => timeline.locator('[data-test="timeline-detail"] dd').first().textContent()).toBe('前事122')
    expect(await timeline.locator('[data-test="timeline-title"]', { hasText: /^前事1$/ }).count()).toBe(0)
    await list.focus()
    await page.keyboard.press('End')
    const chosen = timeline.locator('[data-test="timeline-row"].on')
    await until(() => chosen.locator('[data-test="timeline-title"]').textContent()).toBe('林墨出门')
    expect(await chosen.getAttribute('aria-posinset')).toBe('241')
    expect(await list.getAttribute('aria-activedescendant')).toBe(await chosen.getAttribute('id'))
    await page.keyboard.press('ArrowUp')
    await until(() => chosen.locator('[data-test="timeline-title"]').textContent()).toBe('前事240')
    await page.keyboard.press('ArrowDown')
    await until(() => timeline.locator('[data-test="timeline-anchor"]').textContent()).toBe(LINE1)
    await body(page).locator('p').nth(1).click()
    await until(() => page.evaluate(() => window.getSelection()?.toString())).toBe('')
    await timeline.locator('[data-test="timeline-jump"]').click()
    await until(() => page.evaluate(() => window.getSelection()?.toString())).toBe(LINE1)
    await context.close()
  })

  it('keeps tagged inspirations on their page, in the writing page\'s notes and from the editor', { timeout: 120_000 }, async () => {
    const tokens = await register()
    const bookId = await bookWithChapter(tokens, '灵感')
    await api(tokens, '/writing/inspiration/inspirationAdd', { content: '雨夜来客', tag: '人物' })
    const { context, page } = await openPage(suite.browser, suite.service.origin, {
      localStorage: { 'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }) },
    })
    const notes = () => api(tokens, '/writing/inspiration/inspirationBook', undefined, 'GET') as Promise<{ id: number; content: string; tag: string }[]>

    // The page: "#伏笔" and a blank, then the text; saved with its tag apart.
    await page.goto('/inspiration')
    const pageView = page.locator('[data-test="inspiration-page"]')
    await until(() => pageView.locator('[data-test="inspiration-note"]').count()).toBe(1)
    const input = pageView.locator('[data-test="inspiration-input"]').first()
    await input.click()
    await input.pressSequentially('#伏')
    await until(() => pageView.locator('[data-test="inspiration-tags"]').textContent()).toContain('暂无历史标签，回车创建')
    await input.press('Enter')
    // The tag is a chip in front of the text.
    await until(() => pageView.locator('[data-test="inspiration-chip"]').first().getAttribute('data-tag')).toBe('伏')
    expect(await input.inputValue()).toBe('')
    await input.pressSequentially('师父的遗言')
    await until(() => pageView.locator('[data-test="inspiration-count"]').textContent()).toBe('8/500')
    await pageView.locator('[data-test="inspiration-save"]').click()
    await until(() => pageView.locator('[data-test="inspiration-note"]').count()).toBe(2)
    expect(await input.inputValue()).toBe('')
    expect((await notes()).find((n) => n.tag === '伏')).toMatchObject({ content: '师父的遗言' })
    await pageView.locator('[data-test="inspiration-tab-伏"]').click()
    await until(() => pageView.locator('[data-test="inspiration-note"]').allTextContents()).toEqual([expect.stringContaining('#伏 师父的遗言')])

    // The notes tool beside the chapter: filtered by the tag, the note is there.
    await openBook(page, bookId)
    await page.locator('[data-test="rail-inspiration"]').click()
    const panel = page.locator('[data-test="inspiration-panel"]')
    await until(() => panel.locator('[data-test="inspiration-sticky"]').count()).toBe(2)
    await panel.locator('[data-test="inspiration-panel-filter"]').click()
    await page.locator('[data-test="inspiration-filter-伏"]:visible').click()
    await until(() => panel.locator('[data-test="inspiration-sticky"]').count()).toBe(1)
    const sticky = panel.locator('[data-test="inspiration-sticky"] textarea')
    expect(await sticky.inputValue()).toBe('师父的遗言')
    expect(await panel.locator('[data-test="inspiration-sticky"] [data-test="inspiration-chip"]').getAttribute('data-tag')).toBe('伏')

    // The window about to close: the close request waits for the notes tool's pending save.
    await sticky.click()
    await sticky.press('End')
    await sticky.pressSequentially('，雨夜')
    await page.evaluate(async () => {
      const held: Promise<unknown>[] = []
      window.dispatchEvent(new CustomEvent('mz-writing-local-snapshot-request', { detail: { hold: (work: Promise<unknown>) => held.push(work) } }))
      await Promise.all(held)
    })
    expect((await notes()).find((n) => n.tag === '伏')?.content).toBe('师父的遗言，雨夜')

    // Typed and closed at once: the pending save is sent, not dropped.
    await sticky.press('End')
    await sticky.pressSequentially('，另有隐情')
    await page.locator('[data-test="rail-inspiration"]').click()
    await until(() => panel.count()).toBe(0)
    await until(async () => (await notes()).find((n) => n.tag === '伏')?.content).toBe('师父的遗言，雨夜，另有隐情')

    // "加入灵感" from the selection toolbar.
    await body(page).locator('p').first().click({ clickCount: 3 })
    const bubble = page.locator('[data-test="editor-bubble"]')
    await bubble.locator('[data-test="bubble-more"]').click()
    await bubble.locator('[data-test="bubble-inspiration"]').click()
    await until(() => page.locator('.el-message', { hasText: '已加入灵感' }).count()).toBeGreaterThan(0)
    expect((await notes()).find((n) => n.tag === '正文片段')).toMatchObject({ content: LINE1 })
    await context.close()
  })
})
