// The shared writing-editor store: the active chapter, its live count and save state, and the
// author's editor preferences (kept in local storage under "mz-writing-editor").
import { defineStore } from 'pinia'
import { DEFAULT_LOCAL_WRITING_SETTINGS, type SelfDestructMode, type TypingEffect, type TypingSound } from '@/local'
import { clampSidebarWidth } from '../tree/catalog'
import type { SaveState } from '../editor/saveController'

export const DEFAULT_FONT_FAMILY = 'system-ui, -apple-system, Segoe UI, Roboto, Noto Sans, Arial, PingFang SC, Microsoft YaHei'

const clamp = (v: unknown, lo: number, hi: number, dflt: number) => {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : dflt
  return Math.min(hi, Math.max(lo, n))
}

export function preferenceDefaults() {
  return {
    fontFamily: DEFAULT_FONT_FAMILY,
    fontBold: false,
    fontColor: null as string | null,
    fontSize: 16,
    fontLineHeight: 1.8,
    contentWidth: 60,
    isParagraphGap: true,
    rulerStyle: 'none' as 'none' | 'solid' | 'dashed',
    entityHighlightEnabled: true,
    typingSound: DEFAULT_LOCAL_WRITING_SETTINGS.typingSound as TypingSound,
    typingEffect: DEFAULT_LOCAL_WRITING_SETTINGS.typingEffect as TypingEffect,
    selfDestructMode: DEFAULT_LOCAL_WRITING_SETTINGS.selfDestructMode as SelfDestructMode,
    mobilePreviewWidth: 375,
    mobilePreviewScreenType: 'notch',
  }
}

export const PERSISTED_PATHS = [
  ...Object.keys(preferenceDefaults()),
  'sidebarWidth',
  'rightPanelWidth',
  'rightPanelActiveTool',
  'outlineTreeWidth',
  'characterTreeWidth',
  'settingTreeWidth',
]

export const useWritingEditorStore = defineStore('mz-writing-editor', {
  state: () => ({
    ...preferenceDefaults(),
    sidebarWidth: 280,
    rightPanelWidth: 384,
    rightPanelActiveTool: null as string | null,
    outlineTreeWidth: 160,
    characterTreeWidth: 160,
    settingTreeWidth: 160,
    activeChapterId: null as number | null,
    activeChapterTitle: '',
    activeChapterSummary: '',
    activeChapterTextContent: '',
    chapterWordCount: 0,
    isChapterSaving: false,
    chapterSaveState: 'idle' as SaveState,
    chapterSaveMessage: '',
    writingScrollRatio: 0,
    writingScrollSource: null as string | null,
  }),
  actions: {
    setActiveChapter(id: number, title = '', summary = '') {
      this.activeChapterId = id
      this.activeChapterTitle = title
      this.activeChapterSummary = summary
      this.activeChapterTextContent = ''
      this.writingScrollRatio = 0
      this.writingScrollSource = null
    },
    clearActiveChapter() {
      this.activeChapterId = null
      this.activeChapterTitle = ''
      this.activeChapterSummary = ''
      this.activeChapterTextContent = ''
    },
    setSidebarWidth(width: unknown) {
      this.sidebarWidth = clampSidebarWidth(width)
    },
    setRightPanelWidth(width: unknown) {
      this.rightPanelWidth = clamp(width, 360, 800, 384)
    },
    setSaveState(state: SaveState, message: string) {
      this.chapterSaveState = state
      this.chapterSaveMessage = message
    },
    resetPreferences() {
      this.$patch(preferenceDefaults())
    },
  },
  persist: { key: 'mz-writing-editor', paths: PERSISTED_PATHS },
})
