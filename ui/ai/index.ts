// The AI feature: the chat "妙笔", the workflow book builder and book breakdown, each with its workbench. The shell
// enters this feature only here.
import { defineAsyncComponent } from 'vue'
import type { Feature } from '@/core/feature'
import { registerPanelTool } from '@/core/panelTools'
import { registerHomeCard } from '@/core/homeCards'
import { registerImageDialog } from '@/core/imageDialogs'

// The chat "妙笔" is a tool of the writing page's right-hand panel.
registerPanelTool({ id: 'magic', title: '妙笔', component: defineAsyncComponent(() => import('./chat/AiChatPanel.vue')) })

// The cover workshop (the home page's "封面制作", the book dialog's "AI 智能绘图") and the artist (the
// editor toolbar's "画师").
registerHomeCard({ id: 'cover', component: defineAsyncComponent(() => import('./images/CoverWorkshop.vue')) })
registerImageDialog('coverWorkshop', defineAsyncComponent(() => import('./images/AICreateCover.vue')))
registerImageDialog('artist', defineAsyncComponent(() => import('./images/ArtistModal.vue')))

export const aiFeature: Feature = {
  routes: [
    {
      path: 'workflowBook',
      name: 'WorkflowBook',
      meta: { title: '工作流建书', requiresAuth: true },
      component: () => import('./pages/WorkflowBookPage.vue'),
    },
    {
      path: 'workflowBook/workbench',
      name: 'WorkflowWorkbench',
      meta: { title: '章节生成工作台', requiresAuth: true, hideLayout: true },
      component: () => import('./pages/WorkflowWorkbenchPage.vue'),
    },
    {
      path: 'bookBreakdown',
      name: 'BookBreakdown',
      meta: { title: '竞品拆书', requiresAuth: true },
      component: () => import('./pages/BookBreakdownPage.vue'),
    },
    {
      path: 'bookBreakdown/workbench',
      name: 'BookBreakdownWorkbench',
      meta: { title: '拆解工作台', requiresAuth: true, hideLayout: true },
      component: () => import('./pages/BookBreakdownWorkbenchPage.vue'),
    },
  ],
  settingsTabs: [],
}
