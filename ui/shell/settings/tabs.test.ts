import { describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import { localTabsLoaded, registerSettingsTab, settingsTabs } from './tabs'

const Comp = defineComponent({ render: () => null })

describe('settings tabs', () => {
  it('keeps the tabs in their order, replaces a tab of the same name and removes on request', async () => {
    await localTabsLoaded
    expect(settingsTabs().map((t) => t.label)).toEqual(['写作', '同步', '外观', '备份缓存'])
    const offBackup = registerSettingsTab({ name: 'backup', label: '备份缓存', order: 40, component: Comp })
    const offWriting = registerSettingsTab({ name: 'writing', label: '写作', order: 10, component: Comp })
    registerSettingsTab({ name: 'sync', label: '同步', order: 20, component: Comp })
    expect(settingsTabs().map((t) => t.label)).toEqual(['写作', '同步', '外观', '备份缓存'])
    registerSettingsTab({ name: 'sync', label: '同步设置', order: 20, component: Comp })
    expect(settingsTabs().map((t) => t.label)).toEqual(['写作', '同步设置', '外观', '备份缓存'])
    offWriting()
    offBackup()
    expect(settingsTabs().map((t) => t.name)).toEqual(['sync', 'appearance'])
  })
})
