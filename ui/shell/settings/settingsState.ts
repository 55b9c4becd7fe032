import { ref } from 'vue'

/** Whether the settings dialog is showing, and which tab it should open on. */
export const settingsVisible = ref(false)
export const settingsRequestedTab = ref<string | null>(null)

export function openSettings(tab?: string): void {
  settingsRequestedTab.value = tab ?? null
  settingsVisible.value = true
}

export function closeSettings(): void {
  settingsVisible.value = false
}
