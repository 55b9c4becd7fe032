import { describe, expect, it, beforeEach } from 'vitest'
import { reactive } from 'vue'
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router'
import { routes } from './routes'
import { installGuard, type GuardSession } from './guard'

// The real route table with every page swapped for an empty component, so the test exercises the
// addresses, redirects and meta flags without loading the pages.
const Empty = { render: () => null }
function withoutPages(records: RouteRecordRaw[]): RouteRecordRaw[] {
  return records.map((r) => {
    const copy = { ...r } as RouteRecordRaw & { component?: unknown; children?: RouteRecordRaw[] }
    if ('component' in copy && copy.component) copy.component = Empty
    if (copy.children) copy.children = withoutPages(copy.children)
    return copy as RouteRecordRaw
  })
}

function setup(signedIn: Partial<GuardSession> = {}) {
  const session = reactive<GuardSession>({
    isLoggedIn: false,
    token: '',
    redirectPath: '',
    showLoginModal: false,
    ...signedIn,
  })
  const router = createRouter({ history: createMemoryHistory(), routes: withoutPages(routes) })
  installGuard(router, () => session)
  return { router, session }
}

describe('route guard', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
  })

  it.each([
    ['/myBooks', '/myBooks'],
    ['/writing/12?chapter=3#p5', '/writing/12?chapter=3#p5'],
    ['/writing-panel/12/character?title=%E8%A7%92%E8%89%B2', '/writing-panel/12/character?title=%E8%A7%92%E8%89%B2'],
    ['/workflowBook/workbench', '/workflowBook/workbench'],
    ['/writeStatistics', '/writeStatistics'],
  ])('signed out, %s lands on the home page with the dialog and keeps the whole address', async (target, kept) => {
    const { router, session } = setup()
    await router.push(target)
    expect(router.currentRoute.value.path).toBe('/novel')
    expect(session.redirectPath).toBe(kept)
    expect(session.showLoginModal).toBe(true)
  })

  it.each([
    ['signed in', { isLoggedIn: true, token: 't1' }, '/myBooks'],
    ['flag without token', { isLoggedIn: true, token: '' }, '/novel'],
    ['token without flag', { isLoggedIn: false, token: 't1' }, '/novel'],
  ])('%s: /myBooks ends on %s', async (_name, state, expected) => {
    const { router } = setup(state)
    await router.push('/myBooks')
    expect(router.currentRoute.value.path).toBe(expected)
  })

  it.each(['/', '/home', '/novel', '/index.html'])('%s ends on /novel', async (path) => {
    const { router, session } = setup()
    await router.push(path)
    expect(router.currentRoute.value.path).toBe('/novel')
    expect(router.currentRoute.value.name).toBe('Home')
    expect(session.showLoginModal).toBe(false)
  })

  it.each(['/novelRank', '/feedback', '/legal/agreement', '/legal/privacy', '/longKong'])(
    'public page %s opens signed out',
    async (path) => {
      const { router, session } = setup()
      await router.push(path)
      expect(router.currentRoute.value.path).toBe(path)
      expect(session.showLoginModal).toBe(false)
    },
  )

  it('the start page file keeps the query and fragment it was opened with', async () => {
    const { router } = setup()
    await router.push('/index.html?invite=AB12#top')
    expect(router.currentRoute.value.fullPath).toBe('/novel?invite=AB12#top')
  })

  it('the start page file signed out shows the home page without a dialog', async () => {
    const { router, session } = setup()
    await router.push('/index.html')
    expect(router.currentRoute.value.name).toBe('Home')
    expect(session.showLoginModal).toBe(false)
  })

  it('an address that matches no page shows nothing and raises no dialog', async () => {
    const { router, session } = setup()
    await router.push('/no-such-page')
    expect(router.currentRoute.value.matched).toHaveLength(0)
    expect(session.showLoginModal).toBe(false)
  })

  it('the route table carries the titles and flags of every page', () => {
    const { router } = setup()
    const byName = Object.fromEntries(router.getRoutes().filter((r) => r.name).map((r) => [r.name, r]))
    const table: [string, string, string, boolean, boolean][] = [
      ['Home', '/novel', '首页', false, false],
      ['MyBooks', '/myBooks', '我的作品', true, false],
      ['LegalAgreement', '/legal/agreement', '用户协议', false, false],
      ['LegalPrivacy', '/legal/privacy', '隐私政策', false, false],
      ['Feedback', '/feedback', '问题反馈', false, false],
      ['WorkflowBook', '/workflowBook', '工作流建书', true, false],
      ['WorkflowWorkbench', '/workflowBook/workbench', '章节生成工作台', true, true],
      ['WriteStatistics', '/writeStatistics', '码字统计', true, false],
      ['NovelRank', '/novelRank', '榜单风向', false, false],
      ['BookBreakdown', '/bookBreakdown', '竞品拆书', true, false],
      ['BookBreakdownWorkbench', '/bookBreakdown/workbench', '拆解工作台', true, true],
      ['Inspiration', '/inspiration', '灵感素材', true, false],
      ['Writing', '/writing/:bookId', '写作', true, true],
      ['WritingPanelWindow', '/writing-panel/:bookId/:tool', '参考面板', true, true],
      ['LongKong', '/longKong', '龙空社区', false, false],
    ]
    for (const [name, path, title, auth, full] of table) {
      const r = byName[name]
      expect(r, name).toBeDefined()
      expect(r.path).toBe(path)
      expect(r.meta.title).toBe(title)
      expect(!!r.meta.requiresAuth).toBe(auth)
      expect(!!r.meta.hideLayout).toBe(full)
    }
    expect(Object.keys(byName)).toHaveLength(table.length)
  })

  it('the progress bar is gone after a refused navigation', async () => {
    const { router } = setup()
    await router.push('/myBooks')
    await new Promise((r) => setTimeout(r, 1200))
    expect(document.getElementById('mz-progress')).toBeNull()
  })
})
