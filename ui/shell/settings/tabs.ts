// Tabs of the settings dialog. Each feature registers its own tab; the dialog shows them by order
// ("写作" 10, "同步" 20, "外观" 30, "备份缓存" 40) and opens on the first.
import { defineAsyncComponent, markRaw, reactive, type Component } from 'vue'

export interface SettingsTab {
  name: string
  label: string
  order: number
  component: Component
}

const tabs = reactive<SettingsTab[]>([])

export function registerSettingsTab(tab: SettingsTab): () => void {
  const existing = tabs.findIndex((t) => t.name === tab.name)
  const entry = { ...tab, component: markRaw(tab.component) }
  if (existing >= 0) tabs.splice(existing, 1, entry)
  else tabs.push(entry)
  tabs.sort((a, b) => a.order - b.order)
  return () => {
    const i = tabs.findIndex((t) => t.name === tab.name)
    if (i >= 0) tabs.splice(i, 1)
  }
}

export function settingsTabs(): readonly SettingsTab[] {
  return tabs
}

// The tabs every window has. A feature adds its tab here (its component loads when first shown);
// registerSettingsTab serves tabs that exist only while some page is open.
const BUILT_IN_TABS: SettingsTab[] = [
  { name: 'writing', label: '写作', order: 10, component: defineAsyncComponent(() => import('@/writing/aids/WritingSettingsTab.vue')) },
  { name: 'appearance', label: '外观', order: 30, component: defineAsyncComponent(() => import('./AppearanceTab.vue')) },
  { name: 'sync', label: '同步', order: 20, component: defineAsyncComponent(() => import('@/local/settings/SyncTab.vue')) },
  { name: 'backup', label: '备份缓存', order: 40, component: defineAsyncComponent(() => import('@/local/settings/BackupSettingsTab.vue')) },
]

for (const tab of BUILT_IN_TABS) registerSettingsTab(tab)
