// The writing feature: the shelf, the writing page and the writing statistics, and the "写作" tab
// of the settings dialog. The shell enters this feature only here.
import { defineAsyncComponent } from 'vue'
import type { Feature } from '@/core/feature'

export const writingFeature: Feature = {
  routes: [
    {
      path: 'myBooks',
      name: 'MyBooks',
      meta: { title: '我的作品', requiresAuth: true },
      component: () => import('./pages/MyBooksPage.vue'),
    },
    {
      path: 'writeStatistics',
      name: 'WriteStatistics',
      meta: { title: '码字统计', requiresAuth: true },
      component: () => import('./pages/WriteStatisticsPage.vue'),
    },
    {
      path: 'writing/:bookId',
      name: 'Writing',
      meta: { title: '写作', requiresAuth: true, hideLayout: true },
      component: () => import('./pages/WritingPage.vue'),
    },
  ],
  settingsTabs: [
    { name: 'writing', label: '写作', order: 10, component: defineAsyncComponent(() => import('./aids/WritingSettingsTab.vue')) },
  ],
}
