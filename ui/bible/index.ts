// The story bible feature: inspiration material, and the reference panels of the writing page
// (characters, world settings, outlines). The shell enters this feature only here.
import { defineAsyncComponent } from 'vue'
import type { Feature } from '@/core/feature'
import { registerPanelTool } from '@/core/panelTools'

registerPanelTool({ id: 'outline', title: '大纲', component: defineAsyncComponent(() => import('./panels/OutlinePanel.vue')) })
registerPanelTool({ id: 'character', title: '角色', component: defineAsyncComponent(() => import('./panels/CharacterPanel.vue')) })
registerPanelTool({ id: 'settings', title: '设定', component: defineAsyncComponent(() => import('./panels/SettingPanel.vue')) })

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
