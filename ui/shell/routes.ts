// The pages of the program and their addresses. Every page is a child of the layout frame at "/"
// and is loaded on its first visit, so the editor and chart libraries stay out of the first load.
import type { RouteRecordRaw } from 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    /** Label of the page (carried by the record; the header picks its own titles). */
    title?: string
    /** The page needs a signed-in author. */
    requiresAuth?: boolean
    /** The page fills the window without sidebar, header and background. */
    hideLayout?: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  // The desktop host opens its windows at the start page's file, "/index.html"; that address is
  // the program's root, not a page of its own. Query and fragment travel along.
  { path: '/index.html', redirect: (to) => ({ path: '/', query: to.query, hash: to.hash }) },
  {
    path: '/',
    component: () => import('./layout/MainLayout.vue'),
    redirect: '/novel',
    children: [
      {
        path: 'novel',
        name: 'Home',
        meta: { title: '首页' },
        component: () => import('@/account/pages/HomePage.vue'),
      },
      { path: 'home', redirect: '/novel' },
      {
        path: 'myBooks',
        name: 'MyBooks',
        meta: { title: '我的作品', requiresAuth: true },
        component: () => import('@/writing/pages/MyBooksPage.vue'),
      },
      {
        path: 'legal/agreement',
        name: 'LegalAgreement',
        meta: { title: '用户协议' },
        component: () => import('./pages/LegalAgreement.vue'),
      },
      {
        path: 'legal/privacy',
        name: 'LegalPrivacy',
        meta: { title: '隐私政策' },
        component: () => import('./pages/LegalPrivacy.vue'),
      },
      {
        path: 'feedback',
        name: 'Feedback',
        meta: { title: '问题反馈' },
        component: () => import('@/core/pages/FeedbackPage.vue'),
      },
      {
        path: 'workflowBook',
        name: 'WorkflowBook',
        meta: { title: '工作流建书', requiresAuth: true },
        component: () => import('@/ai/pages/WorkflowBookPage.vue'),
      },
      {
        path: 'workflowBook/workbench',
        name: 'WorkflowWorkbench',
        meta: { title: '章节生成工作台', requiresAuth: true, hideLayout: true },
        component: () => import('@/ai/pages/WorkflowWorkbenchPage.vue'),
      },
      {
        path: 'writeStatistics',
        name: 'WriteStatistics',
        meta: { title: '码字统计', requiresAuth: true },
        component: () => import('@/writing/pages/WriteStatisticsPage.vue'),
      },
      {
        path: 'novelRank',
        name: 'NovelRank',
        meta: { title: '榜单风向' },
        component: () => import('@/market/pages/NovelRankPage.vue'),
      },
      {
        path: 'bookBreakdown',
        name: 'BookBreakdown',
        meta: { title: '竞品拆书', requiresAuth: true },
        component: () => import('@/ai/pages/BookBreakdownPage.vue'),
      },
      {
        path: 'bookBreakdown/workbench',
        name: 'BookBreakdownWorkbench',
        meta: { title: '拆解工作台', requiresAuth: true, hideLayout: true },
        component: () => import('@/ai/pages/BookBreakdownWorkbenchPage.vue'),
      },
      {
        path: 'inspiration',
        name: 'Inspiration',
        meta: { title: '灵感素材', requiresAuth: true },
        component: () => import('@/bible/pages/InspirationPage.vue'),
      },
      {
        path: 'writing/:bookId',
        name: 'Writing',
        meta: { title: '写作', requiresAuth: true, hideLayout: true },
        component: () => import('@/writing/pages/WritingPage.vue'),
      },
      {
        path: 'writing-panel/:bookId/:tool',
        name: 'WritingPanelWindow',
        meta: { title: '参考面板', requiresAuth: true, hideLayout: true },
        component: () => import('./panels/WritingPanelWindow.vue'),
      },
      {
        path: 'longKong',
        name: 'LongKong',
        meta: { title: '龙空社区' },
        component: () => import('./pages/LongKong.vue'),
      },
    ],
  },
]
