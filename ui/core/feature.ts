// What a feature (writing, bible, ai, market, account) hands the shell: its pages, as children of
// the layout frame at "/", and its tabs of the settings dialog. The shell collects them; a feature
// never reaches into the shell.
import type { Component } from 'vue'
import type { RouteRecordRaw } from 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    /** Label of the page (carried by the record; the header picks its own titles). */
    title?: string
    /** The page needs a signed-in author. */
    requiresAuth?: boolean
    /** The page fills the window without sidebar, header and background. */
    hideLayout?: boolean
  }
}

export interface SettingsTab {
  name: string
  label: string
  /** Place in the dialog: "写作" 10, "同步" 20, "外观" 30, "备份缓存" 40. */
  order: number
  component: Component
}

export interface Feature {
  /** Pages under the layout frame, with relative paths ("myBooks"); loaded on their first visit. */
  routes: RouteRecordRaw[]
  settingsTabs: SettingsTab[]
  /** Components mounted once in the layout frame on every page (dialogs the header opens). */
  layoutParts?: Component[]
}
