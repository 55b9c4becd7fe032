// Typing accounting for the writing plan: which changes of the body were typed by the author, and
// how many characters they added or removed. Only the steps' inserted slices and replaced ranges
// are read, so the cost follows the size of the change, not of the chapter.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'
import { ReplaceAroundStep, ReplaceStep } from '@tiptap/pm/transform'
import type { Fragment, Node as PmNode } from '@tiptap/pm/model'
import type { EditorView } from '@tiptap/pm/view'
import { countWords } from '@/core/wordCount'

/** A key press counts as recent for this long. */
export const RECENT_KEY_MS = 1500

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'])

/** Non-white-space code units of the text between two positions of a document. */
export function countRange(doc: PmNode, from: number, to: number): number {
  if (to <= from) return 0
  let n = 0
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true
    const text = node.text ?? ''
    n += countWords(text, Math.max(0, from - pos), Math.min(text.length, to - pos))
    return false
  })
  return n
}

/** Non-white-space code units of the text inside a fragment. */
export function countFragment(fragment: Fragment): number {
  let n = 0
  fragment.descendants((node) => {
    if (node.isText) n += countWords(node.text ?? '')
    return true
  })
  return n
}

/** Characters that the transaction's steps insert and those in the ranges they replace. */
export function stepCounts(tr: Transaction): { inserted: number; deleted: number } {
  let inserted = 0
  let deleted = 0
  tr.steps.forEach((step, i) => {
    const before = tr.docs[i]
    if (step instanceof ReplaceAroundStep) {
      // The gap is kept as it is: only the parts around it are replaced.
      deleted += countRange(before, step.from, step.gapFrom) + countRange(before, step.gapTo, step.to)
      inserted += countFragment(step.slice.content)
    } else if (step instanceof ReplaceStep) {
      deleted += countRange(before, step.from, step.to)
      inserted += countFragment(step.slice.content)
    }
  })
  return { inserted, deleted }
}

export interface TypingSink {
  notifyTyping(): void
  addWords(count: number): void
  /** Typing sounds and effects. */
  feedback?(): void
}

export interface Accounted {
  typing: boolean
  inserted: number
  deleted: number
}

/**
 * Follows key presses and text input of one editor view and accounts each document change.
 * `plugin()` goes into the editor; `account()` is called for every transaction that changed the
 * document while a chapter is open (not while it loads).
 */
export class TypingAccounting {
  private lastKeyAt = -Infinity
  private textInput = false

  constructor(
    private readonly sink: TypingSink,
    private readonly now: () => number = () => Date.now(),
  ) {}

  plugin(): Plugin {
    return new Plugin({
      key: new PluginKey('mzTypingAccounting'),
      props: {
        // A DOM handler sees every key, also those that a keymap (Backspace, Enter) then handles.
        handleDOMEvents: {
          keydown: (_view, event) => {
            this.keyDown(event)
            return false
          },
        },
        handleTextInput: () => {
          this.textInput = true
          return false
        },
      },
    })
  }

  keyDown(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): void {
    if (MODIFIER_KEYS.has(event.key)) return
    if (event.ctrlKey || event.metaKey || event.altKey) return
    this.lastKeyAt = this.now()
  }

  account(tr: Transaction, view?: Pick<EditorView, 'composing'>): Accounted {
    const fromTextInput = this.textInput
    this.textInput = false
    if (!tr.docChanged) return { typing: false, inserted: 0, deleted: 0 }
    const ui = tr.getMeta('uiEvent')
    const clipboard = tr.getMeta('paste') === true || ui === 'paste' || ui === 'drop' || ui === 'cut'
    const recentKey = this.now() - this.lastKeyAt <= RECENT_KEY_MS
    // The text an input method settles on arrives with its composition mark once composing ended.
    const compositionEnd = !!tr.getMeta('composition') && !view?.composing
    const { inserted, deleted } = stepCounts(tr)
    const typing = inserted > 0 && !clipboard && (recentKey || fromTextInput || compositionEnd)
    if (typing) {
      this.sink.feedback?.()
      this.sink.notifyTyping()
      this.sink.addWords(inserted)
    }
    if ((typing || recentKey || clipboard) && deleted > 0) this.sink.addWords(-deleted)
    return { typing, inserted, deleted }
  }
}

/** The accounting's key and text-input tracking as an editor extension. */
export function typingAccountingExtension(accounting: TypingAccounting): Extension {
  return Extension.create({
    name: 'mzTypingAccounting',
    // Ahead of the keymaps and input rules, which may take a key or a text input for themselves.
    priority: 1000,
    addProseMirrorPlugins: () => [accounting.plugin()],
  })
}
