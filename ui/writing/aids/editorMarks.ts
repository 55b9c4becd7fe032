// What the chapter editor marks in its text: the book's character and setting names (rebuilt when
// the book changes, when the story bible reports a change and when the session is restored) and
// the sensitive words the service finds in the body. Both keep a counter and use only the answer
// of their newest request; failures clear the marks and are logged, never shown.
import { reactive } from 'vue'
import type { Editor } from '@tiptap/core'
import { characterPage } from '@/core/api/characters'
import { worldSettingTree } from '@/core/api/worldSettings'
import { check } from '@/core/api/textCheck'
import type { BibleCharacter } from '@/core/api/types'
import { toast } from '@/core/notify'
import { bookKey, EntityMatcher, entityGroups, entityHighlightKey, entityItems, readDismissed, writeDismissed, type EntityItem } from './entityHighlight'
import { SENSITIVE_DELAY_MS, SensitiveMatcher, sensitiveKey, type SensitiveStatus } from './sensitiveWords'

export interface MarksContext {
  editor: () => Editor | null
  bookId: () => string
  enabled: () => boolean
  /** The open chapter's id, once its text is in the editor. */
  chapterReady: () => number | null
  bodyText: () => string
}

/** Every character of a book, page by page (100 a page) until a page is empty or the total is reached. */
export async function allCharacters(bookId: string): Promise<BibleCharacter[]> {
  const out: BibleCharacter[] = []
  for (let page = 1; page <= 1000; page += 1) {
    const reply = await characterPage({ bookId, page, size: 100 }, { silentError: true })
    const list = reply?.data?.list ?? []
    out.push(...list)
    const total = Number(reply?.data?.pagination?.total ?? 0)
    if (!list.length || out.length >= total) break
  }
  return out
}

export class EditorMarks {
  readonly state = reactive({ sensitive: { state: 'idle' } as SensitiveStatus, dismissed: readDismissed() })
  private items: EntityItem[] = []
  matcher: EntityMatcher | null = null
  private itemsSeq = 0
  private checkSeq = 0
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(private readonly ctx: MarksContext) {}

  /** Fetches the book's names again; a newer build replaces an older one, a failure empties the list. */
  async rebuild(): Promise<void> {
    const seq = ++this.itemsSeq
    const bookId = this.ctx.bookId()
    if (!bookId) {
      this.items = []
      return this.applyNames()
    }
    try {
      const [characters, tree] = await Promise.all([allCharacters(bookId), worldSettingTree({ bookId }, { silentError: true })])
      if (seq !== this.itemsSeq) return
      this.items = entityItems(characters, tree?.data ?? [])
    } catch (error) {
      if (seq !== this.itemsSeq) return
      console.warn('[highlight] names could not be loaded', error)
      this.items = []
    }
    this.applyNames()
  }

  /** Puts the current names into the editor (after a rebuild, a dismissal, a switch or a new editor). */
  applyNames(): void {
    const ed = this.ctx.editor()
    const dismissed = this.state.dismissed[bookKey(this.ctx.bookId())] ?? []
    this.matcher = this.ctx.enabled() && this.items.length ? new EntityMatcher(entityGroups(this.items, dismissed)) : null
    if (ed && !ed.isDestroyed) ed.view.dispatch(ed.state.tr.setMeta(entityHighlightKey, this.matcher).setMeta('addToHistory', false))
  }

  /** "取消绑定": the name stops being marked in this book only. */
  dismiss(name: string): void {
    const key = bookKey(this.ctx.bookId())
    const list = this.state.dismissed[key] ?? []
    if (!list.includes(name)) this.state.dismissed = { ...this.state.dismissed, [key]: [...list, name] }
    writeDismissed(this.state.dismissed)
    this.applyNames()
    toast.success('已取消本次关联显示')
  }

  /** A change of the body: the check runs 1200 ms after the last one. */
  changed(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = setTimeout(() => {
      this.timer = null
      void this.checkNow()
    }, SENSITIVE_DELAY_MS)
  }

  /** A chapter was loaded into a new editor: names at once, the check at once. */
  loaded(): void {
    this.applyNames()
    void this.checkNow()
  }

  /** A chapter switch, or no chapter: no marks and no status. */
  clear(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.checkSeq += 1
    this.state.sensitive = { state: 'idle' }
    this.setWords(null)
  }

  async checkNow(): Promise<void> {
    const seq = ++this.checkSeq
    const text = this.ctx.bodyText()
    if (this.ctx.chapterReady() === null || !text.trim()) {
      this.state.sensitive = { state: 'idle' }
      return this.setWords(null)
    }
    this.state.sensitive = { state: 'checking' }
    try {
      const reply = await check({ content: text })
      if (seq !== this.checkSeq) return
      const data = reply?.data
      const words = Array.isArray(data?.words) ? data.words : []
      const matches = Array.isArray(data?.matches) ? data.matches : []
      this.state.sensitive = { state: 'done', total: Number(data?.total ?? 0), matches }
      this.setWords(words.length ? new SensitiveMatcher(words) : null)
    } catch (error) {
      if (seq !== this.checkSeq) return
      console.warn('[sensitive] check failed', error)
      this.state.sensitive = { state: 'idle' }
      this.setWords(null)
    }
  }

  private words: SensitiveMatcher | null = null
  private wordsEditor: Editor | null = null

  private setWords(matcher: SensitiveMatcher | null): void {
    // The same words as before keep their marks (and each block's remembered matches): an answer
    // that changed nothing costs no scan of the chapter.
    const same = (a: SensitiveMatcher | null, b: SensitiveMatcher | null) => (a === null ? b === null : b !== null && a.words.join('\n') === b.words.join('\n'))
    const ed = this.ctx.editor()
    if (same(this.words, matcher) && ed === this.wordsEditor) return
    this.words = matcher
    this.wordsEditor = ed
    if (ed && !ed.isDestroyed) ed.view.dispatch(ed.state.tr.setMeta(sensitiveKey, matcher).setMeta('addToHistory', false))
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.itemsSeq += 1
    this.checkSeq += 1
  }
}
