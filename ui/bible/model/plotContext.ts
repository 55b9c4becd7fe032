// What both plot panels load beside their own list: the chapters in tree order, the first 500
// characters and every world setting, for their dialogs.
import { volumeTree } from '@/core/api/volumes'
import { characterPage } from '@/core/api/characters'
import { worldSettingTree } from '@/core/api/worldSettings'
import { chapterOptions, type ChapterOption } from './plot'

export interface Choice {
  id: string
  name: string
}

export interface PlotContext {
  chapters: ChapterOption[]
  characters: Choice[]
  settings: Choice[]
}

export async function loadPlotContext(bookId: string): Promise<PlotContext> {
  const quiet = { silentError: true, loading: false, cancel: false }
  const [tree, people, lore] = await Promise.all([
    volumeTree({ bookId }, quiet),
    characterPage({ bookId, page: 1, size: 500 }, quiet),
    worldSettingTree({ bookId }, quiet),
  ])
  return {
    chapters: chapterOptions(tree?.data),
    characters: (people?.data?.list ?? []).map((c) => ({ id: String(c.id), name: c.name })),
    settings: (lore?.data ?? []).flatMap((g) => (g.children ?? []).map((s) => ({ id: String(s.id), name: s.name }))),
  }
}

export const chapterTitle = (ctx: PlotContext, id: string | number | null | undefined, none = '未绑定章节') =>
  id === null || id === undefined || id === '' ? none : ctx.chapters.find((c) => String(c.id) === String(id))?.title ?? none
