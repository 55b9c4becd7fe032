// The market feature: novel rank lists. The shell enters this feature only here.
import type { Feature } from '@/core/feature'

export const marketFeature: Feature = {
  routes: [
    {
      path: 'novelRank',
      name: 'NovelRank',
      meta: { title: '榜单风向' },
      component: () => import('./pages/NovelRankPage.vue'),
    },
  ],
  settingsTabs: [],
}
