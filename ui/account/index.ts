// The account feature: the home page and the account dialogs the header opens. The shell enters
// this feature only here.
import { defineAsyncComponent } from 'vue'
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
  layoutParts: [defineAsyncComponent(() => import('./dialogs/AccountDialogs.vue'))],
}
