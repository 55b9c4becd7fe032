// Tabs of the settings dialog. Each feature (and the chapter store) hands over its own tabs; the
// dialog shows them by order ("写作" 10, "同步" 20, "外观" 30, "备份缓存" 40) and opens on the first.
import { defineAsyncComponent, markRaw, reactive } from 'vue'
import type { SettingsTab } from '@/core/feature'
import { FEATURES } from '../features'

export type { SettingsTab } from '@/core/feature'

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

// The tabs every window has: the features' tabs, the shell's own and the chapter store's (each
// component loads when first shown); registerSettingsTab serves tabs that exist only while some
// page is open.
const BUILT_IN_TABS: SettingsTab[] = [
  ...FEATURES.flatMap((f) => f.settingsTabs),
  { name: 'appearance', label: '外观', order: 30, component: defineAsyncComponent(() => import('./AppearanceTab.vue')) },
]

for (const tab of BUILT_IN_TABS) registerSettingsTab(tab)

/**
 * The chapter store's tabs ("同步", "备份缓存") come with ui/local, which the first page does not
 * load; they join in their order as soon as it has arrived.
 */
export const localTabsLoaded: Promise<void> = import('@/local').then(
  ({ localSettingsTabs }) => {
    for (const tab of localSettingsTabs) registerSettingsTab(tab)
  },
  (err) => console.error('[settings] the sync and backup tabs could not be loaded', err),
)
