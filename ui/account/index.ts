// The account feature: the home page. The shell enters this feature only here.
import type { Feature } from '@/core/feature'

export const accountFeature: Feature = {
  routes: [
    {
      path: 'novel',
      name: 'Home',
      meta: { title: '首页' },
      component: () => import('./pages/HomePage.vue'),
    },
    { path: 'home', redirect: '/novel' },
  ],
  settingsTabs: [],
}
