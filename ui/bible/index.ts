// The story bible feature: inspiration material (the page, the writing page's notes tool and the
// home page's quick-note card), and the reference panels of the writing page (characters, world
// settings, outlines, the timeline and the storylines). The shell enters this feature only here.
import { defineAsyncComponent } from 'vue'
import type { Feature } from '@/core/feature'
import { registerPanelTool } from '@/core/panelTools'
import { registerHomeCard } from '@/core/homeCards'
import { listenForPlotSelections } from './model/plotInbox'

registerPanelTool({ id: 'outline', title: '大纲', component: defineAsyncComponent(() => import('./panels/OutlinePanel.vue')) })
registerPanelTool({ id: 'character', title: '角色', component: defineAsyncComponent(() => import('./panels/CharacterPanel.vue')) })
registerPanelTool({ id: 'inspiration', title: '灵感', component: defineAsyncComponent(() => import('./panels/InspirationPanel.vue')) })
registerHomeCard({ id: 'quickNotes', component: defineAsyncComponent(() => import('./components/QuickNotesCard.vue')) })
registerPanelTool({ id: 'settings', title: '设定', component: defineAsyncComponent(() => import('./panels/SettingPanel.vue')) })
registerPanelTool({ id: 'timeline', title: '时间线', component: defineAsyncComponent(() => import('./panels/TimelinePanel.vue')) })
registerPanelTool({ id: 'storyline', title: '故事线', component: defineAsyncComponent(() => import('./panels/StorylinePanel.vue')) })
// Passages the editor sends before their panel shows wait for it.
listenForPlotSelections()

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
