// Widths of the lists in the story-bible panels, kept in local storage.
import { defineStore } from 'pinia'

export const clampListWidth = (value: unknown, fallback = 160) =>
  typeof value === 'number' && Number.isFinite(value) && value >= 150 && value <= 600 ? value : fallback

export const useBibleLayoutStore = defineStore('mz-bible-layout', {
  state: () => ({ characterTreeWidth: 160, settingTreeWidth: 160, outlineTreeWidth: 160 }),
  persist: { key: 'mz-bible-layout', paths: ['characterTreeWidth', 'settingTreeWidth', 'outlineTreeWidth'] },
})
