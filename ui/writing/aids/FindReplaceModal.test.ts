import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { FindReplace, findState } from './findReplace'
import FindReplaceModal from './FindReplaceModal.vue'
import { findCounter, findDialogPlacement } from './findDialog'

let editor: Editor | null = null
let wrapper: VueWrapper<any> | null = null
afterEach(() => {
  wrapper?.unmount()
  editor?.destroy()
  wrapper = null
  editor = null
  document.body.innerHTML = ''
})

async function setup(text: string) {
  editor = new Editor({
    extensions: [StarterKit, FindReplace],
    content: { type: 'doc', content: text.split('\n').map((l) => ({ type: 'paragraph', content: l ? [{ type: 'text', text: l }] : [] })) },
  })
  wrapper = mount(FindReplaceModal, {
    props: { editor, visible: true, 'onUpdate:visible': (v: boolean) => wrapper!.setProps({ visible: v }) },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const counter = () => wrapper!.get('[data-test="find-counter"]').text()
const disabled = (sel: string) => wrapper!.get(sel).attributes('disabled') !== undefined
const body = () => editor!.getText({ blockSeparator: '\n' })

describe('find dialog', () => {
  it('shows its title, placeholders and a counter that follows the search', async () => {
    const w = await setup('aaa\nbab')
    expect(w.text()).toContain('查找替换')
    expect(w.get('[data-test="find-search"]').attributes('placeholder')).toBe('输入查找内容')
    expect(w.get('[data-test="find-replace"]').attributes('placeholder')).toBe('输入替换内容')
    expect(counter()).toBe('0/0')
    expect(disabled('[data-test="find-replace-one"]')).toBe(true)
    await w.get('[data-test="find-search"]').setValue('a')
    expect(counter()).toBe('1/4')
    await w.get('[data-test="find-search"]').trigger('keydown', { key: 'Enter' })
    expect(counter()).toBe('2/4')
    await w.get('[data-test="find-previous"]').trigger('click')
    await w.get('[data-test="find-previous"]').trigger('click')
    expect(counter()).toBe('4/4')
    // Typing in the document updates the counter.
    editor!.commands.insertContentAt(1, 'a')
    await flushPromises()
    expect(counter()).toBe('4/5')
  })

  it('"替换" and "全部替换" need a replacement text; Enter in the replace field replaces the current match', async () => {
    const w = await setup('甲乙甲乙甲')
    await w.get('[data-test="find-search"]').setValue('甲')
    expect(counter()).toBe('1/3')
    expect(disabled('[data-test="find-replace-all"]')).toBe(true)
    expect(disabled('[data-test="find-replace-one"]')).toBe(false)
    await w.get('[data-test="find-replace-one"]').trigger('click')
    expect(body()).toBe('甲乙甲乙甲')
    await w.get('[data-test="find-replace"]').setValue('丙')
    await w.get('[data-test="find-replace"]').trigger('keydown', { key: 'Enter' })
    expect(body()).toBe('丙乙甲乙甲')
    expect(counter()).toBe('1/2')
    await w.get('[data-test="find-replace-all"]').trigger('click')
    expect(body()).toBe('丙乙丙乙丙')
    expect(counter()).toBe('0/0')
  })

  it('closing clears the search and its marks; reopening starts empty', async () => {
    const w = await setup('林风林风')
    await w.get('[data-test="find-search"]').setValue('林风')
    await flushPromises()
    expect(editor!.view.dom.querySelectorAll('.mz-find-match')).toHaveLength(2)
    await w.get('[data-test="find-close"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="find-dialog"]').exists()).toBe(false)
    expect(findState(editor!.state).search).toBe('')
    expect(editor!.view.dom.querySelectorAll('.mz-find-match')).toHaveLength(0)
    await w.setProps({ visible: true })
    await flushPromises()
    expect((w.get('[data-test="find-search"]').element as HTMLInputElement).value).toBe('')
    // Opened with a selection's text.
    w.vm.setSearch('林风')
    await flushPromises()
    expect(counter()).toBe('1/2')
  })

  it('moves its search to a new editor (another chapter) and leaves the old one clean', async () => {
    const w = await setup('风起风落')
    await w.get('[data-test="find-search"]').setValue('风')
    const old = editor!
    editor = new Editor({ extensions: [StarterKit, FindReplace], content: '<p>风</p>' })
    await w.setProps({ editor })
    await flushPromises()
    expect(counter()).toBe('1/1')
    expect(findState(old.state).search).toBe('')
    old.destroy()
  })
})

describe('dialog placement and counter', () => {
  it.each([
    ['centred under the button', { left: 500, top: 40, width: 60, height: 32 }, 1440, { left: 360, top: 80 }],
    ['kept 10 pixels inside the left edge', { left: 0, top: 40, width: 40, height: 30 }, 1440, { left: 10, top: 78 }],
    ['kept 10 pixels inside the right edge', { left: 1400, top: 40, width: 40, height: 30 }, 1440, { left: 1090, top: 78 }],
    ['without the button', null, 1440, { left: 1020, top: 100 }],
  ])('%s', (_name, rect, width, expected) => {
    expect(findDialogPlacement(rect, width)).toEqual(expected)
  })

  it.each([
    [0, 0, '0/0'],
    [0, 3, '1/3'],
    [2, 3, '3/3'],
    [5, 3, '3/3'],
  ])('index %i of %i reads %s', (index, count, text) => {
    expect(findCounter(index, count)).toBe(text)
  })
})
