// The story bible feature: inspiration material (the page, the writing page's notes tool and the
// home page's quick-note card), and the reference panels of the writing page (characters, world
// settings, outlines). The shell enters this feature only here.
import { defineAsyncComponent } from 'vue'
import type { Feature } from '@/core/feature'
import { registerPanelTool } from '@/core/panelTools'
import { registerHomeCard } from '@/core/homeCards'

registerPanelTool({ id: 'outline', title: '大纲', component: defineAsyncComponent(() => import('./panels/OutlinePanel.vue')) })
registerPanelTool({ id: 'character', title: '角色', component: defineAsyncComponent(() => import('./panels/CharacterPanel.vue')) })
registerPanelTool({ id: 'inspiration', title: '灵感', component: defineAsyncComponent(() => import('./panels/InspirationPanel.vue')) })
registerHomeCard({ id: 'quickNotes', component: defineAsyncComponent(() => import('./components/QuickNotesCard.vue')) })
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
