// Start-up of the interface, the same in every window: progress bar, router with its guard, the
// application with its stores, icons, directive and component library, the theme, then the public
// configuration; the application mounts once that request has finished either way.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import ElementPlus from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
import * as ElementPlusIcons from '@element-plus/icons-vue'
import 'element-plus/dist/index.css'
import '@/shell/styles/base.css'
import '@/shell/styles/library.css'
import App from './App.vue'
import { configureProgress } from '@/shell/progress'
import { createAppRouter } from '@/shell/router'
import { persistPlugin } from '@/core/persist'
import { inkLoading } from '@/shell/directives/inkLoading'
import { useThemeStore } from '@/core/stores/theme'
import { useAppConfigStore } from '@/core/stores/appConfig'
import { useUserStore } from '@/core/stores/user'

configureProgress({ easing: 'ease', speed: 500, showSpinner: false, minimum: 0.1 })

const pinia = createPinia()
pinia.use(persistPlugin)

const router = createAppRouter(() => useUserStore(pinia))

const app = createApp(App)
app.use(pinia)
for (const [name, component] of Object.entries(ElementPlusIcons)) app.component(name, component)
app.use(router)
app.directive('ink-loading', inkLoading)
app.use(ElementPlus, { locale: zhCn })

useThemeStore(pinia).initTheme()

useAppConfigStore(pinia)
  .initPublicConfig()
  .finally(() => {
    app.mount('#app')
    // Start-up figure for the benchmarks: the first routed page has been painted.
    void router.isReady().then(() =>
      requestAnimationFrame(() => {
        performance.mark('mz-first-page')
      }),
    )
  })
