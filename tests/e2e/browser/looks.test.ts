// Every page and dialog of the program in the light theme and the dark one, in a large and a small
// window: axe-core's WCAG A/AA rules (colour contrast included) find nothing the program could
// fix, no element shows the component library's own blue or green (also on the hovered and the
// focused button of each dialog, in the large window), every dialog, menu and panel fits the
// window with its buttons in view, the shelf's cards keep their menu in one place, and a
// screenshot of every state lands in test-results/looks/<theme>-<size>/.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Locator, Page } from 'playwright-core'
import { openPage } from '../support/browser'
import { sessionValue, type Tokens } from '../support/accounts'
import { serviceAndBrowser } from '../support/suite'
import { RESULTS_DIR, describeFindings, lookAt, newLook, scopeOf, settle, type Look } from '../support/audit'

const ADMIN_TOKEN = 'looks-admin-token'
const suite = serviceAndBrowser({
  MZ_SERVICE_INVITE_REQUIRED: 'false',
  MZ_SERVICE_ADMIN_TOKEN: ADMIN_TOKEN,
  MZ_SERVICE_WALLET_LOCAL_CHANNEL: '1',
})
const { api } = suite

const LARGE = { width: 1440, height: 900 }
const SMALL = { width: 1024, height: 700 }
const RUNS = [
  { theme: 'new', size: LARGE },
  { theme: 'dark', size: LARGE },
  { theme: 'new', size: SMALL },
  { theme: 'dark', size: SMALL },
]

const until = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 })

const docOf = (lines: string[]) => ({
  type: 'doc',
  content: lines.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })),
})

const CHAPTER = ['夜色沉沉，山风穿过竹林，檐下的灯笼轻轻摇晃。', '林风推开木门，雪光照进屋里，桌上的信还没有拆开。', '他想起师父的话：剑在鞘中，心在剑先。']

interface Shelf {
  tokens: Tokens
  session: string
  bookId: number
  chapterId: number
  /** The shelf's books as the runs find it. */
  books: number[]
  /** A book builder draft planned up to its outline. */
  draftId: number
  /** A demo book breakdown (three chapters analysed). */
  breakdownId: number
}
let shelf: Shelf

beforeAll(async () => {
  const tokens = await suite.register()
  const group = await api(tokens, '/writing/book_group/bookGroupAdd', { title: '连载中' }).then(async () => {
    const groups = await api(tokens, '/writing/book_group/bookGroupList', undefined, 'GET')
    return groups[0]
  })
  const book = await api(tokens, '/writing/book/bookAdd', {
    title: '山河入梦',
    category: '玄幻脑洞',
    tags: ['系统', '腹黑'],
    intro: '一个少年背着旧剑走出雪山，走进一个正在崩塌的江湖。',
  })
  const night = await api(tokens, '/writing/book/bookAdd', { title: '长夜行', category: '都市高武', groupId: String(group.id), intro: '城市的夜里，有人在写信。' })
  const long = await api(tokens, '/writing/book/bookAdd', { title: '一个很长很长的书名用来看占位封面的排版', category: '历史古代' })
  const gone = await api(tokens, '/writing/book/bookAdd', { title: '旧稿', category: '悬疑灵异' })
  await api(tokens, '/writing/book/bookDelete', { ids: [gone.id] })

  await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷 风起', summary: '' })
  const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
  const chapter = await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第1章 雪夜', volumeId: String(volume.id) })
  await api(tokens, '/writing/chapter/chapterSaveContent', { id: chapter.id, title: '第1章 雪夜', textContent: CHAPTER.join('\n'), contentJson: docOf(CHAPTER), expectedVersion: 0 })
  await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第2章 远行', volumeId: String(volume.id) })
  // The tree's recycle bin: a deleted volume with its chapter, and a chapter deleted on its own.
  const extra = await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '番外卷', summary: '' })
  await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '番外一 归途', volumeId: String(extra.id) })
  await api(tokens, '/writing/volume/volumeDelete', { ids: [extra.id] })
  const cut = await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第3章 删稿', volumeId: String(volume.id) })
  await api(tokens, '/writing/chapter/chapterDelete', { ids: [cut.id] })
  await api(tokens, '/writing/plan/setTarget', { targetWords: 3000 })
  // The story bible: a character named in the chapter, a setting, an outline.
  const cast = await api(tokens, '/writing/character_group/characterGroupAdd', { bookId: book.id, title: '主角团', sortNo: 1 })
  await api(tokens, '/writing/character/characterAdd', { bookId: book.id, groupId: cast.id, name: '林风', appearance: '青衫旧剑，眉目清冷', personality: '外冷内热' })
  const places = await api(tokens, '/writing/world_setting_group/worldSettingGroupAdd', { bookId: book.id, title: '山门', sortNo: 1 })
  await api(tokens, '/writing/world_setting/worldSettingAdd', { bookId: book.id, groupId: places.id, name: '竹林', type: 0, detail: '<p>山脚的一片<strong>竹林</strong>，夜里常有风声。</p>' })
  const folder = await api(tokens, '/writing/outline/outlineAdd', { bookId: book.id, parentId: '0', nodeType: 0, title: '第一卷', sortNo: 1 })
  await api(tokens, '/writing/outline/outlineAdd', { bookId: book.id, parentId: String(folder.id), nodeType: 1, title: '雪夜出山', content: '<p>林风拆信，决意出山。</p>', sortNo: 1 })
  // The plot: a storyline with two related nodes, and an event bound to a passage of the chapter.
  const line = await api(tokens, '/writing/storyline/storylineAdd', { bookId: book.id, title: '主线', lineType: 'main', summary: '作品核心故事线' })
  const start = await api(tokens, '/writing/storyline/storylineNodeAdd', { bookId: book.id, storylineId: String(line.id), title: '雪夜出山', summary: '林风拆信，决意出山。', chapterIds: [String(chapter.id)], positionX: 300, positionY: 80 })
  const next = await api(tokens, '/writing/storyline/storylineNodeAdd', { bookId: book.id, storylineId: String(line.id), title: '竹林遇伏', nodeType: 'turning', positionX: 420, positionY: 230 })
  await api(tokens, '/writing/storyline/storylineNodeRelationSave', { bookId: book.id, relations: [{ fromNodeId: String(start.id), toNodeId: String(next.id), relationType: 'branch' }] })
  const event = await api(tokens, '/writing/timeline/timelineEventAdd', { bookId: book.id, title: '林风出山', timeLabel: '第一日夜', timeOrder: 10, chapterId: String(chapter.id), summary: '雪夜拆信，连夜出山。' })
  await api(tokens, '/writing/timeline/timelineEventAdd', { bookId: book.id, title: '竹林遇伏', timeLabel: '第二日', timeOrder: 20, lineType: 'branch' })
  await api(tokens, '/writing/storyline/plotBindingAdd', { bookId: book.id, timelineEventId: String(event.id), storylineNodeId: String(start.id), chapterId: String(chapter.id), anchorStart: 1, anchorEnd: 5, anchorText: CHAPTER[0].slice(0, 4) })
  // Two inspirations: the page, the notes tool and the home card show them.
  await api(tokens, '/writing/inspiration/inspirationAdd', { content: '雪夜来信，师父留下半句话。', tag: '伏笔' })
  await api(tokens, '/writing/inspiration/inspirationAdd', { content: '竹林里总有人在练剑，却从不露面。', tag: '' })
  // One unread notice, so that the bell shows its badge and the panel its list.
  const published = await fetch(`${suite.service.origin}/api/admin/notice/publish`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Admin-Token': ADMIN_TOKEN },
    body: JSON.stringify({ title: '版本更新', content: '新增暗夜水墨版主题，所有对话框随主题变化。', type: 1 }),
  })
  expect(published.status).toBe(200)
  // A book builder draft at its last step, planned by the offline writer.
  const draft = await api(tokens, '/writing/workflow/draftCreate', {})
  const assist = (scene: string, query: string) => api(tokens, '/writing/workflow/assist', { scene, draftId: draft.id, variables: { query } })
  const save = (patch: Record<string, unknown>) => api(tokens, '/writing/workflow/draftSave', { id: draft.id, ...patch })
  const idea = await assist('workflow_idea', '')
  await save({ ideaText: idea.text, ideaMeta: idea.meta })
  const genre = await assist('workflow_genre', idea.text)
  await save({ genreData: { ...genre.options[0], perspective: 'third' } })
  await save({ marketData: await assist('workflow_market', idea.text) })
  const world = await assist('workflow_world', idea.text)
  await save({ worldData: { powerSource: world.powerSources[0], socialOrder: world.socialOrders[0], levelSystem: world.levelSystem } })
  await save({ rolesData: await assist('workflow_roles', idea.text) })
  await save({ outlineData: await assist('workflow_outline', idea.text), currentStep: 6 })
  shelf = {
    draftId: Number(draft.id),
    tokens,
    session: await sessionValue(suite.service.origin, tokens),
    bookId: Number(book.id),
    chapterId: Number(chapter.id),
    books: [book.id, night.id, long.id].map(Number),
    breakdownId: Number((await api(tokens, '/breakdown/project/createFromDemo', { demoId: 1 })).projectId),
  }
})

const allFindings: Record<string, string[]> = {}
afterAll(() => {
  writeFileSync(join(RESULTS_DIR, 'findings.json'), JSON.stringify(allFindings, null, 2))
})

// ---- helpers over one page ----

const visible = (locator: Locator) => locator.filter({ visible: true })

async function dialogScope(page: Page, name: string, title: string | RegExp): Promise<string> {
  const dialog = visible(page.getByRole('dialog', { name: title })).last()
  await dialog.waitFor({ state: 'visible' })
  return scopeOf(dialog, name)
}

async function popperScope(page: Page, name: string, selector: string): Promise<string> {
  const popper = visible(page.locator(selector)).last()
  await popper.waitFor({ state: 'visible' })
  return scopeOf(popper, name)
}

async function closeDialog(page: Page, title: string | RegExp) {
  await page.keyboard.press('Escape')
  await page.getByRole('dialog', { name: title }).filter({ visible: true }).waitFor({ state: 'hidden' })
}

/** Clicks away from any open popover or menu. */
async function clickAway(page: Page) {
  await page.mouse.click(5, page.viewportSize()!.height - 5)
  await settle(page)
}

async function openPageFor(theme: string, size: { width: number; height: number }, signedIn: boolean) {
  const storage: Record<string, string> = { 'mz-theme': theme }
  if (signedIn) storage['mz-user'] = shelf.session
  // Looks are of settled states: the walk asks for reduced motion, so that no state waits for a fade.
  const opened = await openPage(suite.browser, suite.service.origin, { viewport: size, localStorage: storage, reducedMotion: 'reduce' })
  await opened.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.service.origin })
  return opened
}

async function gotoPage(page: Page, path: string, ready: string) {
  await page.goto(path)
  await page.locator(ready).first().waitFor({ state: 'visible', timeout: 20_000 })
}

/** The sidebar's entries: in a narrow window behind the header's menu button. */
async function sidebarEntry(page: Page, label: string) {
  const menu = page.getByRole('button', { name: '打开导航' })
  if (await menu.isVisible()) {
    await menu.click()
    await until(() => page.locator('.mz-layout-sidebar.is-open').count()).toBe(1)
  }
  await page.locator('.mz-sidebar').getByText(label, { exact: true }).click()
}

// ---- the walk ----

async function signedOutStates(page: Page, look: Look) {
  await gotoPage(page, '/novel', '.mz-greeting')
  await lookAt(page, look, 'home-signed-out')
  await page.locator('.mz-login-btn').hover()
  const card = await popperScope(page, 'login-card', '.el-popover:has(.mz-login-card)')
  await lookAt(page, look, 'login-card', card, { buttons: true })
  await page.locator('.mz-login-btn').click()
  const login = await scopeOf(visible(page.locator('.mz-login-dialog')).first(), 'login')
  await page.getByText('欢迎归来').waitFor()
  await lookAt(page, look, 'login-dialog', login, { buttons: true })
  // The picture side fills the dialog's left edge, top and bottom exactly (where it is shown).
  const edges = await page.locator('.mz-login-dialog').evaluate((dialog) => {
    const outer = dialog.getBoundingClientRect()
    const brand = dialog.querySelector('.mz-login-brand')?.getBoundingClientRect()
    return brand && brand.width > 0 ? [brand.left - outer.left, brand.top - outer.top, outer.bottom - brand.bottom].map(Math.round) : null
  })
  if (page.viewportSize()!.width > 860) expect(edges).toEqual([0, 0, 0])
  await page.getByRole('tab', { name: '邀请码注册' }).click()
  await page.getByText('欢迎加入').waitFor()
  await lookAt(page, look, 'register-dialog', login, { buttons: true })
}

/** The home page once its cards are filled, and the four account dialogs with their data. */
async function accountStates(page: Page, look: Look) {
  await page.locator('.mz-checkin-node').first().waitFor()
  await page.locator('.mz-book').first().waitFor()
  await until(() => page.locator('[data-test="quick-notes-summary"]').textContent()).toContain('共 2 条')
  await lookAt(page, look, 'home-filled')
  const accountMenu = async (entry: string) => {
    await page.locator('.mz-avatar-btn').click()
    await visible(page.getByRole('menuitem', { name: entry })).click()
  }
  await accountMenu('个人资料')
  const profile = await dialogScope(page, 'profile', '修改资料')
  await until(() => page.locator(profile).getByLabel('笔名').inputValue()).not.toBe('')
  await lookAt(page, look, 'profile-dialog', profile, { buttons: true })
  await closeDialog(page, '修改资料')
  await accountMenu('成就徽章')
  const badges = await dialogScope(page, 'badges', '成就徽章')
  await page.locator(badges).locator('.mz-badge').first().waitFor()
  await lookAt(page, look, 'badges-dialog', badges)
  await closeDialog(page, '成就徽章')
  await page.locator('.mz-points-card').click()
  const points = await dialogScope(page, 'points', '积分明细')
  await page.locator(points).locator('.mz-bill').first().waitFor()
  await lookAt(page, look, 'points-dialog', points, { buttons: true })
  await closeDialog(page, '积分明细')
  await page.locator('.mz-member-btn').click()
  const recharge = await dialogScope(page, 'recharge', '充值/会员中心')
  await page.locator(recharge).locator('.mz-package.is-selected').first().waitFor()
  await lookAt(page, look, 'recharge-dialog', recharge, { buttons: true })
  await closeDialog(page, '充值/会员中心')
}

async function shellStates(page: Page, look: Look, narrow: boolean) {
  await gotoPage(page, '/novel', '.mz-greeting')
  await lookAt(page, look, 'home')
  if (narrow) {
    await page.getByRole('button', { name: '打开导航' }).click()
    await until(() => page.locator('.mz-layout-sidebar.is-open').count()).toBe(1)
    await lookAt(page, look, 'navigation-drawer')
    await page.locator('.mz-sidebar-mask').click({ position: { x: 600, y: 300 } })
  }
  await page.getByRole('button', { name: '切换主题' }).click()
  await lookAt(page, look, 'theme-menu', await popperScope(page, 'theme-menu', '.el-dropdown__popper:has([data-theme])'))
  await clickAway(page)
  await page.getByRole('button', { name: '个性换肤' }).click()
  await lookAt(page, look, 'skin-panel', await popperScope(page, 'skin-panel', '.mz-skin-popper'))
  await clickAway(page)
  await page.locator('.mz-avatar-btn').click()
  await lookAt(page, look, 'account-menu', await popperScope(page, 'account-menu', '.el-dropdown__popper:has(.mz-user-card)'))
  await clickAway(page)
  await accountStates(page, look)
  await page.locator('[data-test="notice-bell"]').click()
  await page.locator('[data-test="notice-item"]').first().waitFor()
  await lookAt(page, look, 'notice-panel', await popperScope(page, 'notice-panel', '.mz-notice-popover'), { buttons: true })
  await clickAway(page)

  await sidebarEntry(page, '设置')
  const settings = await dialogScope(page, 'settings', '设置')
  for (const tab of ['写作', '同步', '外观', '备份缓存']) {
    await page.locator(settings).getByRole('tab', { name: tab }).click()
    await lookAt(page, look, `settings-${tab}`, settings, { buttons: true })
  }
  await closeDialog(page, '设置')

  for (const [path, ready, name] of [
    ['/feedback', '[data-test="feedback-description"]', 'feedback'],
    ['/legal/agreement', '.mz-legal h2', 'legal-agreement'],
    ['/legal/privacy', '.mz-legal h2', 'legal-privacy'],
    ['/longKong', '.mz-longkong h2', 'forum'],
    [`/workflowBook?draftId=${shelf.draftId}`, '.wf-chapter', 'workflow-book'],
    ['/workflowBook/workbench', '[data-test="bench-nothing"]', 'workflow-workbench-empty'],
    ['/workflowBook/workbench?draftId=7', '[data-test="bench-draft-only"]', 'workflow-workbench-draft'],
    [`/workflowBook/workbench?bookId=${shelf.bookId}`, '.mz-bench-chapter.is-open', 'workflow-workbench'],
    ['/inspiration', '[data-test="inspiration-note"]', 'inspiration'],
    [`/writing-panel/${shelf.bookId}/character?title=${encodeURIComponent('角色《山河入梦》')}`, '[data-test="character-panel"] .mz-ref-title', 'panel-window'],
  ] as const) {
    await gotoPage(page, path, ready)
    await lookAt(page, look, name)
  }

  await breakdownStates(page, look)

  await gotoPage(page, '/novelRank', '[data-test="rank-table"] .el-table__row')
  await lookAt(page, look, 'novel-rank')
  await page.locator('[data-test="rank-analysis-toggle"]').click()
  await page.locator('[data-test="rank-module-tags"] canvas').waitFor()
  await lookAt(page, look, 'novel-rank-analysis')

  await gotoPage(page, '/writeStatistics', '[data-test="stats-today"]')
  await lookAt(page, look, 'statistics')
  await page.locator('[data-test="stats-set-target"]').click()
  await lookAt(page, look, 'statistics-target', await dialogScope(page, 'statistics-target', '设置每日码字计划'), { buttons: true })
  await closeDialog(page, '设置每日码字计划')
}

/** The breakdown's upload page with its history, and the workbench with its menu and export dialog. */
async function breakdownStates(page: Page, look: Look) {
  await gotoPage(page, '/bookBreakdown', '[data-test="bd-drop"]')
  await lookAt(page, look, 'book-breakdown')
  await page.locator('[data-test="bd-history"]').click()
  const history = await dialogScope(page, 'breakdown-history', '拆书历史')
  await page.locator(history).locator('[data-test="bd-history-list"]').waitFor()
  await lookAt(page, look, 'breakdown-history', history, { buttons: true })
  await closeDialog(page, '拆书历史')
  await gotoPage(page, `/bookBreakdown/workbench?projectId=${shelf.breakdownId}`, '[data-test="bw-insight"]')
  await lookAt(page, look, 'breakdown-workbench')
  await page.locator('[data-test="bw-chapter-list"] button').nth(4).click({ button: 'right' })
  await lookAt(page, look, 'breakdown-chapter-menu', await popperScope(page, 'breakdown-chapter-menu', '.mz-bw-menu'))
  await clickAway(page)
  await page.locator('[data-test="bw-export"]').click()
  await lookAt(page, look, 'breakdown-export', await dialogScope(page, 'breakdown-export', '导出报告'), { buttons: true })
  await closeDialog(page, '导出报告')
}

async function shelfStates(page: Page, look: Look) {
  await gotoPage(page, '/myBooks', '[data-test="book-card"]')
  await until(() => page.locator('[data-test="book-card"]').count()).toBe(3)
  await lookAt(page, look, 'shelf-grid')
  // Every card's menu button sits at the same place inside its card's bottom-right corner.
  const gridCorners = await cardGeometry(page)
  expect(new Set(gridCorners.map((c) => `${c.fromRight},${c.fromBottom}`)).size, JSON.stringify(gridCorners)).toBe(1)
  expect(gridCorners.every((c) => c.fromRight >= 0 && c.fromBottom >= 0), JSON.stringify(gridCorners)).toBe(true)
  await page.getByRole('button', { name: '列表', exact: true }).click()
  await lookAt(page, look, 'shelf-list')
  // In the list, the menu buttons and the dates stand in one column from row to row.
  const rows = await cardGeometry(page)
  expect(new Set(rows.map((c) => `${c.moreLeft},${c.dateLeft}`)).size, JSON.stringify(rows)).toBe(1)
  await page.getByRole('button', { name: '卡片', exact: true }).click()

  const card = page.locator('[data-test="book-card"]', { hasText: '山河入梦' })
  await card.locator('[data-test="book-more"]').click()
  await lookAt(page, look, 'book-menu', await popperScope(page, 'book-menu', '.el-dropdown__popper:has([data-test="book-delete"])'))
  await page.keyboard.press('Escape')
  await clickAway(page)

  const dialogs: [string, () => Promise<void>, string][] = [
    ['book-create', () => page.locator('[data-test="book-create"]').click(), '新建作品'],
    ['book-move', () => bookCommand(page, card, '移动分组'), '移动分组'],
    ['book-export', () => bookCommand(page, card, '导出作品'), '导出作品'],
    ['group-manager', () => page.getByRole('button', { name: '管理分组' }).click(), '管理分组'],
    ['recycle-bin', () => page.locator('[data-test="recycle-open"]').click(), '回收站'],
  ]
  for (const [name, open, title] of dialogs) {
    await open()
    await lookAt(page, look, name, await dialogScope(page, name, title), { buttons: true })
    await closeDialog(page, title)
  }

  // The cover workshop over the book dialog, both of its tabs.
  await bookCommand(page, card, '编辑作品')
  await dialogScope(page, 'book-edit', '新建作品')
  await page.locator('[data-test="book-cover-ai"]').click()
  const workshop = await dialogScope(page, 'cover-workshop', 'AI 封面工坊')
  // A painted background first: the title and author stand on the picture, as on a cover.
  await page.locator(workshop).locator('textarea[data-test="cover-prompt"], [data-test="cover-prompt"] textarea').first().fill('孤城残雪')
  await page.locator(workshop).locator('[data-test="cover-generate"]').click()
  await until(() => page.locator(workshop).locator('[data-test="cover-picture"]').evaluate((img) => (img as HTMLImageElement).naturalWidth), 20_000).toBe(768)
  await lookAt(page, look, 'cover-workshop-layout', workshop, { buttons: true })
  await page.locator(workshop).getByRole('tab', { name: 'AI 生图配置' }).click()
  await lookAt(page, look, 'cover-workshop', workshop, { buttons: true })
  await page.keyboard.press('Escape')
  await page.getByRole('dialog', { name: 'AI 封面工坊' }).filter({ visible: true }).waitFor({ state: 'hidden' })
  if (await visible(page.getByRole('dialog', { name: '新建作品' })).count()) await closeDialog(page, '新建作品')

  await bookCommand(page, card, '删除作品')
  await lookAt(page, look, 'book-delete-confirm', await dialogScope(page, 'book-delete-confirm', '删除确认'), { buttons: true })
  await page.getByRole('dialog', { name: '删除确认' }).getByRole('button', { name: '取消' }).click()

  await page.locator('.mz-tab.add').click()
  const groupName = await dialogScope(page, 'group-name', '新建分组')
  await lookAt(page, look, 'group-name', groupName, { buttons: true })
  // An empty name is refused with a toast.
  await page.locator(groupName).getByRole('button', { name: '创建' }).click()
  const toast = visible(page.locator('.el-message')).first()
  await toast.waitFor()
  await lookAt(page, look, 'toast-warning', await scopeOf(toast, 'toast'))
  await closeDialog(page, '新建分组')

  await page.locator('[data-test="book-import"]').click()
  const importer = await dialogScope(page, 'book-import', '导入作品')
  await lookAt(page, look, 'book-import', importer, { buttons: true })
  const lines: string[] = []
  for (let i = 1; i <= 3; i += 1) lines.push(`第${i}章 归途${i}`, `这是第${i}章的正文。`, '')
  await page.locator('[data-test="import-file"]').setInputFiles({ name: '归途.txt', mimeType: 'text/plain', buffer: Buffer.from(lines.join('\n')) })
  await page.locator('[data-test="import-preview"]').click()
  await until(() => page.locator('[data-test="import-summary"]').innerText(), 20_000).toMatch(/识别到 3 章/)
  await lookAt(page, look, 'book-import-preview', importer, { buttons: true })
  await page.locator('[data-test="import-confirm"]').click()
  await page.locator('[data-test="import-result"]').waitFor({ timeout: 20_000 })
  await lookAt(page, look, 'book-import-done', importer, { buttons: true })
  await closeDialog(page, '导入作品')
  // The imported book leaves for good, so that the next run finds the shelf as this one did.
  const listed = await api(shelf.tokens, '/writing/book/bookPage', { page: 1, size: 50 })
  const extra = (listed.list as { id: number | string }[]).map((b) => Number(b.id)).filter((id) => !shelf.books.includes(id))
  expect(extra).toHaveLength(1)
  await api(shelf.tokens, '/writing/book/bookDelete', { ids: extra })
  await api(shelf.tokens, '/writing/book/bookHardDelete', { ids: extra })
}

/** Where each book card's menu button and date stand, against the card and the window. */
function cardGeometry(page: Page) {
  return page.locator('[data-test="book-card"]').evaluateAll((cards) =>
    cards.map((card) => {
      const box = card.getBoundingClientRect()
      const more = card.querySelector('[data-test="book-more"]')!.getBoundingClientRect()
      const date = card.querySelector('.mz-date')!.getBoundingClientRect()
      return { fromRight: Math.round(box.right - more.right), fromBottom: Math.round(box.bottom - more.bottom), moreLeft: Math.round(more.left), dateLeft: Math.round(date.left) }
    }),
  )
}

async function bookCommand(page: Page, card: Locator, label: string) {
  await card.locator('[data-test="book-more"]').click()
  await visible(page.locator('.el-dropdown-menu__item', { hasText: label })).first().click()
}

async function writingStates(page: Page, look: Look) {
  await gotoPage(page, `/writing/${shelf.bookId}`, '[data-test="chapter-body"] .ProseMirror p')
  await until(() => page.locator('[data-test="save-state"]').getAttribute('data-state')).toBe('synced')
  await lookAt(page, look, 'writing')

  await page.locator('[data-test="writing-exit"]').click()
  await lookAt(page, look, 'exit', await dialogScope(page, 'exit', '提示'), { buttons: true })
  await page.locator('[data-test="exit-stay"]').click()

  await page.locator('[data-test="volume-row"] [aria-label="更多"]').first().click()
  await lookAt(page, look, 'volume-menu', await popperScope(page, 'volume-menu', '.el-dropdown__popper:has(.mz-menu-head)'))
  await page.keyboard.press('Escape')
  await clickAway(page)

  await page.locator('[data-test="chapter-row"]').first().click({ button: 'right' })
  const menu = page.locator('.mz-context-menu[role="menu"]')
  await lookAt(page, look, 'chapter-menu', await scopeOf(menu, 'chapter-menu'))
  await menu.getByText('编辑章节').click()
  await lookAt(page, look, 'chapter-info', await dialogScope(page, 'chapter-info', '编辑章节'), { buttons: true })
  await closeDialog(page, '编辑章节')

  await page.locator('[data-test="chapter-row"]').first().click({ button: 'right' })
  await page.locator('[data-test="chapter-menu-history"]').click()
  const history = await scopeOf(visible(page.locator('.mz-history-dialog')).first(), 'history')
  await page.locator('.mz-history-card').first().waitFor()
  await lookAt(page, look, 'history', history, { buttons: true })
  await page.keyboard.press('Escape')
  await page.locator('.mz-history-dialog').waitFor({ state: 'detached' })

  const treeDialogs: [string, () => Promise<void>, string][] = [
    ['volume-new', () => page.locator('[data-test="add-volume"]').click(), '分卷信息'],
    ['chapter-export', () => treeTool(page, '导入/导出', '导出'), '导出章节'],
    ['chapter-import', () => treeTool(page, '导入/导出', '导入'), '导入章节'],
    ['chapter-bin', () => page.locator('[data-test="tree-recycle"]').click(), '回收站'],
  ]
  for (const [name, open, title] of treeDialogs) {
    await open()
    await lookAt(page, look, name, await dialogScope(page, name, title), { buttons: true })
    await closeDialog(page, title)
  }

  // The artist: its portrait form, the map form with the sketch pad, and the empty gallery.
  await page.locator('[data-test="editor-artist"]').click()
  const artist = await dialogScope(page, 'artist', '画师')
  await lookAt(page, look, 'artist', artist, { buttons: true })
  await page.locator(artist).locator('[data-test="artist-world"]').click()
  await lookAt(page, look, 'artist-world', artist, { buttons: true })
  await page.locator(artist).getByRole('tab', { name: '历史图库' }).click()
  await lookAt(page, look, 'artist-gallery', artist, { buttons: true })
  await closeDialog(page, '画师')

  await page.locator('[data-test="editor-find"]').click()
  await page.locator('[data-test="find-search"]').fill('林风')
  await lookAt(page, look, 'find', await scopeOf(page.locator('[data-test="find-dialog"]'), 'find'), { buttons: true })
  await page.locator('[data-test="find-close"]').click()

  for (const [name, button, panel] of [
    ['font-panel', 'editor-font', '[data-test="font-panel"]'],
    ['preference-panel', 'editor-preferences', '[data-test="preference-panel"]'],
  ] as const) {
    await page.locator(`[data-test="${button}"]`).click()
    await lookAt(page, look, name, await popperScope(page, name, `.el-popover:has(${panel})`), { buttons: true })
    await clickAway(page)
  }
  await page.locator('[data-test="editor-background"]').click()
  await lookAt(page, look, 'background-menu', await popperScope(page, 'background-menu', '.el-dropdown__popper:has([data-theme])'))
  await page.keyboard.press('Escape')
  await clickAway(page)

  await page.locator('[data-test="plan-entry"]').click()
  await lookAt(page, look, 'plan-panel', await scopeOf(page.locator('[data-test="plan-panel"]'), 'plan-panel'))
  await page.locator('[data-test="plan-set-target"]').click()
  const planTarget = await dialogScope(page, 'plan-target', '设置每日码字计划')
  await lookAt(page, look, 'plan-target', planTarget, { buttons: true })
  await page.locator('[data-test="plan-target-cancel"]').click()
  await page.locator('[data-test="plan-close"]').click()

  // The story-bible panels of the right-hand rail, and the card of a highlighted name.
  for (const [tool, panel, ready] of [
    ['character', 'character-panel', '[data-test="bible-item"].is-selected'],
    ['settings', 'settings-panel', '[data-test="bible-item"].is-selected'],
    ['outline', 'outline-panel', '[data-test="bible-item"].is-selected'],
    ['timeline', 'timeline-panel', '[data-test="timeline-row"].on'],
    ['storyline', 'storyline-panel', '[data-test="storyline-node"].on'],
    ['inspiration', 'inspiration-panel', '[data-test="inspiration-sticky"] >> nth=1'],
    ['preview', 'mobile-preview', ''],
  ] as const) {
    await page.locator(`[data-test="rail-${tool}"]`).click()
    const shown = page.locator(`[data-test="${panel}"]`)
    await shown.waitFor()
    if (ready) await shown.locator(ready).first().waitFor()
    await lookAt(page, look, panel, await scopeOf(page.locator('[data-test="right-column"]'), panel))
  }
  await page.locator('[data-test="rail-preview"]').click()
  await page.locator('[data-test="right-panel"]').waitFor({ state: 'detached' })
  await page.locator('[data-test="chapter-body"] .mz-entity').first().hover()
  await lookAt(page, look, 'entity-card', await scopeOf(page.locator('[data-test="entity-card"]'), 'entity-card'))
  await page.locator('[data-test="chapter-title"]').hover()

  // The selection toolbar over a selected paragraph.
  await page.locator('[data-test="chapter-body"] .ProseMirror p').first().click({ clickCount: 3 })
  const bubble = page.locator('[data-test="editor-bubble"]')
  await bubble.waitFor()
  await lookAt(page, look, 'selection-toolbar', await scopeOf(bubble, 'bubble'))
  await page.keyboard.press('End')

  // A conflict: the service's copy moved on while this page typed.
  const detail = await api(shelf.tokens, `/writing/chapter/chapterDetail?id=${shelf.chapterId}`, undefined, 'GET')
  const remote = [...CHAPTER, `另一台设备写下的一句：${look.folder}`]
  await api(shelf.tokens, '/writing/chapter/chapterSaveContent', {
    id: shelf.chapterId,
    title: '第1章 雪夜',
    textContent: remote.join('\n'),
    contentJson: docOf(remote),
    expectedVersion: Number(detail.contentVersion),
  })
  await page.locator('[data-test="chapter-body"] .ProseMirror p').last().click()
  await page.keyboard.press('End')
  await page.keyboard.insertText('这一句只在本机。')
  await page.keyboard.press('Control+s')
  const conflict = visible(page.locator('.mz-conflict-dialog')).first()
  await conflict.waitFor({ timeout: 20_000 })
  await lookAt(page, look, 'conflict', await scopeOf(conflict, 'conflict'), { buttons: true })
}

async function treeTool(page: Page, button: string, entry: string) {
  await page.locator('.mz-tree-head').getByRole('button', { name: button }).click()
  await visible(page.locator('.el-dropdown-menu__item', { hasText: entry })).first().click()
}

describe('the program looks right everywhere', () => {
  it.each(RUNS)('theme $theme at $size.width×$size.height', { timeout: 600_000 }, async ({ theme, size }) => {
    const look = newLook(`${theme}-${size.width}x${size.height}`, { buttons: size === LARGE })
    const started = Date.now()
    const out = await openPageFor(theme, size, false)
    try {
      await signedOutStates(out.page, look)
      // Joined, so that a failure's one-line summary names what was found.
      expect(out.errors.join(' | ')).toBe('')
    } finally {
      await out.context.close()
    }
    const { context, page, errors } = await openPageFor(theme, size, true)
    try {
      await shellStates(page, look, size.width <= 1024)
      await shelfStates(page, look)
      await writingStates(page, look)
    } finally {
      await context.close()
    }
    const found = describeFindings(look.findings)
    allFindings[look.folder] = found
    const parts = Object.entries(look.ms).map(([k, ms]) => `${k} ${Math.round(ms / 1000)} s`).join(', ')
    console.log(`[looks] ${look.folder}: ${look.count} states in ${Math.round((Date.now() - started) / 1000)} s (${parts}), ${found.length} findings`)
    expect(errors.join(' | ')).toBe('')
    expect(found.join(' | ')).toBe('')
  })
})

