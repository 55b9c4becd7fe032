import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { TextSelection, type Transaction } from '@tiptap/pm/state'
import { RECENT_KEY_MS, TypingAccounting, stepCounts, typingAccountingExtension } from './typingAccounting'

// A real editor with the accounting plugin; the sink records what the plan store would be told.
let clock = 1_000_000
let calls: (['typing'] | ['words', number])[]
let editor: Editor
let accounting: TypingAccounting

function setup(text = '') {
  calls = []
  accounting = new TypingAccounting(
    { notifyTyping: () => calls.push(['typing']), addWords: (n) => calls.push(['words', n]) },
    () => clock,
  )
  const host = document.createElement('div')
  document.body.appendChild(host)
  editor = new Editor({
    element: host,
    extensions: [StarterKit, typingAccountingExtension(accounting)],
    content: text ? `<p>${text}</p>` : '',
    onTransaction: ({ transaction }) => {
      accounting.account(transaction, editor.view)
    },
  })
}

const words = () => calls.filter((c) => c[0] === 'words').reduce((sum, c) => sum + (c[1] as number), 0)
const typed = () => calls.filter((c) => c[0] === 'typing').length

function key(key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) {
  editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }))
}

/** Text input the way the view hands it over: through handleTextInput, then its default insert. */
function textInput(text: string) {
  const view = editor.view
  const { from, to } = view.state.selection
  const deflt = () => view.state.tr.insertText(text, from, to)
  if (!view.someProp('handleTextInput', (f) => f(view, from, to, text, deflt))) view.dispatch(deflt())
}

function select(from: number, to: number) {
  const view = editor.view
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)))
}

function clipboardEvent(type: 'paste' | 'cut', text = '') {
  const data = new DataTransfer()
  if (text) data.setData('text/plain', text)
  const event = new ClipboardEvent(type, { clipboardData: data, bubbles: true, cancelable: true })
  editor.view.dom.dispatchEvent(event)
}

beforeEach(() => {
  clock = 1_000_000
})
afterEach(() => {
  editor?.destroy()
  document.body.innerHTML = ''
})

describe('typing accounting on a real editor', () => {
  it('counts typed characters after a key press, without white space', () => {
    setup()
    key('a')
    textInput('天地 玄黄')
    expect(typed()).toBe(1)
    expect(words()).toBe(4)
  })

  it('counts text input without a key press, and an input method settling its text', () => {
    setup()
    clock += 10 * RECENT_KEY_MS
    textInput('宇宙')
    expect(words()).toBe(2)
    // The composition's final text, after composing ended: no key press counted for it.
    clock += 10 * RECENT_KEY_MS
    const view = editor.view
    view.dispatch(view.state.tr.insertText('洪荒').setMeta('composition', 3))
    expect(typed()).toBe(2)
    expect(words()).toBe(4)
  })

  it('does not count insertions without typing: a programmatic insert long after the last key', () => {
    setup()
    key('a')
    clock += RECENT_KEY_MS + 1
    editor.commands.insertContent('助手写的一段话')
    expect(calls).toEqual([])
  })

  it('ignores modifier keys and chords when deciding whether a key press was recent', () => {
    setup()
    const cases: [string, Parameters<typeof key>[1]][] = [
      ['Shift', {}],
      ['Control', {}],
      ['Alt', {}],
      ['Meta', {}],
      ['CapsLock', {}],
      ['v', { ctrlKey: true }],
      ['v', { metaKey: true }],
      ['/', { altKey: true }],
    ]
    for (const [k, mods] of cases) key(k, mods)
    editor.commands.insertContent('不算')
    expect(calls).toEqual([])
    // A shifted letter is an ordinary key press.
    key('A', { shiftKey: true })
    editor.commands.insertContent('算')
    expect(words()).toBe(1)
  })

  it('subtracts deleted characters after a key press (typing over a selection, backspace)', () => {
    setup('春眠不觉晓')
    select(1, 4) // 春眠不
    key('x')
    textInput('夏')
    expect(calls).toEqual([['typing'], ['words', 1], ['words', -3]])
    calls = []
    key('Backspace')
    const view = editor.view
    view.dispatch(view.state.tr.delete(1, 2))
    expect(calls).toEqual([['words', -1]])
  })

  it('sees keys that the keymap takes for itself: Backspace on a selection after a pause still subtracts', () => {
    setup('床前明月光')
    clock += 10 * RECENT_KEY_MS
    select(3, 5)
    key('Backspace')
    expect(editor.getText()).toBe('床前光')
    expect(calls).toEqual([['words', -2]])
  })

  it('never counts a paste as typing, but subtracts what it replaced, even right after a key press', () => {
    setup('白日依山尽')
    select(1, 3)
    key('a')
    clipboardEvent('paste', '黄河入海流')
    expect(editor.getText()).toContain('黄河入海流')
    expect(typed()).toBe(0)
    expect(words()).toBe(-2)
  })

  it('never counts a cut as typing and subtracts the removed characters', () => {
    setup('欲穷千里目')
    clock += 10 * RECENT_KEY_MS
    select(1, 4)
    clipboardEvent('cut')
    expect(editor.getText()).toBe('里目')
    expect(calls).toEqual([['words', -3]])
  })

  it('leaves deletions alone when they are neither typing nor after a key press', () => {
    setup('更上一层楼')
    clock += 10 * RECENT_KEY_MS
    const view = editor.view
    view.dispatch(view.state.tr.delete(1, 3))
    expect(calls).toEqual([])
  })
})

describe('step counts', () => {
  it('reads inserted slices and replaced ranges of every step, from the document before each step', () => {
    setup('一二三 四五')
    const view = editor.view
    let tr: Transaction = view.state.tr.delete(1, 3) // 一二
    tr = tr.insertText('甲 乙丙', 1) // 3 characters, one space
    tr = tr.split(2) // a structure change moves no text
    expect(stepCounts(tr)).toEqual({ inserted: 3, deleted: 2 })
  })

  it('counts a character outside the basic plane as two', () => {
    setup()
    const tr = editor.view.state.tr.insertText('😀a')
    expect(stepCounts(tr)).toEqual({ inserted: 3, deleted: 0 })
  })
})
