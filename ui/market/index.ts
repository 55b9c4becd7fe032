// The market feature: novel rank lists. The shell enters this feature only here; the home page
// shows the trend card registered here.
import type { Feature } from '@/core/feature'
import { registerHomeCard } from '@/core/homeCards'
import TrendCard from './components/TrendCard.vue'

registerHomeCard({ id: 'trend', component: TrendCard })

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
