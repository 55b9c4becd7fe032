// The story bible feature: inspiration material (characters, settings and storylines join it).
// The shell enters this feature only here.
import type { Feature } from '@/core/feature'

export const bibleFeature: Feature = {
  routes: [
    {
      path: 'inspiration',
      name: 'Inspiration',
      meta: { title: '灵感素材', requiresAuth: true },
      component: () => import('./pages/InspirationPage.vue'),
    },
  ],
  settingsTabs: [],
}
