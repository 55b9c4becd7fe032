// The pages of the program and their addresses. Every page is a child of the layout frame at "/"
// and is loaded on its first visit, so the editor and chart libraries stay out of the first load.
// The features bring their own pages; the shell adds its own and the pages of core.
import type { RouteRecordRaw } from 'vue-router'
import { FEATURES } from './features'

const SHELL_PAGES: RouteRecordRaw[] = [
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
]

export const routes: RouteRecordRaw[] = [
  // The desktop host opens its windows at the start page's file, "/index.html"; that address is
  // the program's root, not a page of its own. Query and fragment travel along.
  { path: '/index.html', redirect: (to) => ({ path: '/', query: to.query, hash: to.hash }) },
  {
    path: '/',
    component: () => import('./layout/MainLayout.vue'),
    redirect: '/novel',
    children: [...FEATURES.flatMap((f) => f.routes), ...SHELL_PAGES],
  },
]
