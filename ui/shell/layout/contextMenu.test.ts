import { beforeEach, describe, expect, it } from 'vitest'
import { insertIntoField, menuItemsFor, menuPosition } from './contextMenu'

function fixture(html: string): HTMLElement {
  document.body.innerHTML = html
  return document.body
}
const labels = (r: ReturnType<typeof menuItemsFor>) => (r ? r.items.map((i) => i.label) : null)

describe('context menu entries', () => {
  beforeEach(() => fixture(''))

  it.each([
    ['<input id="t" type="text">', ['剪切', '复制', '粘贴', '全选']],
    ['<input id="t" type="password">', ['剪切', '复制', '粘贴', '全选']],
    ['<textarea id="t"></textarea>', ['剪切', '复制', '粘贴', '全选']],
    ['<input id="t" type="text" readonly>', ['复制', '全选']],
    ['<textarea id="t" disabled></textarea>', ['复制', '全选']],
    ['<div contenteditable="true"><p id="t">x</p></div>', ['剪切', '复制', '粘贴', '全选']],
    ['<div contenteditable="false"><p id="t">x</p></div>', null],
    ['<input id="t" type="checkbox">', null],
    ['<p id="t">plain page text</p>', null],
    ['<div class="ProseMirror" contenteditable="true"><p id="t">x</p></div>', null],
    ['<div data-mz-own-menu><input id="t" type="text"></div>', null],
  ])('%s', (html, expected) => {
    fixture(html)
    expect(labels(menuItemsFor(document.getElementById('t'), ''))).toEqual(expected)
  })

  it('selected page text offers only 复制; inside an own-menu area still nothing', () => {
    fixture('<p id="t">text</p><div data-mz-own-menu><span id="o">x</span></div>')
    expect(labels(menuItemsFor(document.getElementById('t'), 'text'))).toEqual(['复制'])
    expect(menuItemsFor(document.getElementById('o'), 'text')).toBeNull()
  })
})

describe('context menu position', () => {
  const viewport = { width: 1000, height: 700 }
  it.each([
    [100, 100, 4, { left: 100, top: 100 }],
    [990, 100, 4, { left: 828, top: 100 }],
    [100, 690, 4, { left: 100, top: 544 }],
    [990, 690, 1, { left: 828, top: 652 }],
    [5, 5, 20, { left: 5, top: 0 }],
  ])('at (%i, %i) with %i entries', (x, y, n, expected) => {
    expect(menuPosition(x, y, n, viewport)).toEqual(expected)
  })
})

describe('paste into a field', () => {
  it('replaces the selection and raises an input event', () => {
    fixture('<input id="t" type="text" value="hello world">')
    const input = document.getElementById('t') as HTMLInputElement
    let inputs = 0
    input.addEventListener('input', () => inputs++)
    input.setSelectionRange(6, 11)
    expect(insertIntoField(input, '墨栈')).toBe(true)
    expect(input.value).toBe('hello 墨栈')
    expect(input.selectionStart).toBe(8)
    expect(inputs).toBe(1)
  })
})
