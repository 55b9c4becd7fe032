// What the interface's own title bar shows, by platform and window.
import type { DesktopPlatform } from '@/core/platform'
import { isPanelWindow } from '@/core/panels/panelWindow'

export interface TitleBarFeatures {
  /** The menu bar "墨栈码字 / 编辑 / 显示 / 窗口 / 帮助". */
  menu: boolean
  /** Minimize, maximize/restore and close buttons, and the edge resize handles. */
  windowButtons: boolean
}

export function titleBarFeatures(platform: DesktopPlatform, label: string, path: string): TitleBarFeatures {
  const windows = platform === 'windows'
  return {
    menu: windows && label === 'main' && !isPanelWindow(label, path),
    windowButtons: windows,
  }
}

export const RESIZE_DIRECTIONS = [
  'North',
  'South',
  'East',
  'West',
  'NorthEast',
  'NorthWest',
  'SouthEast',
  'SouthWest',
] as const
