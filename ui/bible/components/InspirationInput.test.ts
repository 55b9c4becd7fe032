// The tag-aware field in a DOM: suggestions for "#" and a partial word, Enter making the tag a chip,
// Backspace over the chip, pasting cut to the room left, and a longer text given from outside
// shown whole.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import InspirationInput from './InspirationInput.vue'

const mounted: { unmount(): void }[] = []
afterEach(() => {
  mounted.splice(0).forEach((w) => w.unmount())
})

function field(props: Record<string, unknown>) {
  const w = mount(InspirationInput, { props: { modelValue: '', ...props }, attachTo: document.body })
  mounted.push(w)
  const area = w.find('textarea')
  const el = area.element as HTMLTextAreaElement
  const type = async (text: string) => {
    el.value = el.value.slice(0, el.selectionStart) + text + el.value.slice(el.selectionEnd)
    el.setSelectionRange(el.value.length, el.value.length)
    await area.trigger('input')
    await area.trigger('keyup', { key: text.slice(-1) })
  }
  const reported = () => (w.emitted('update:modelValue') ?? []).map((e) => e[0])
  return { w, area, el, type, reported }
}

describe('InspirationInput', () => {
  it('suggests the tags containing the typed part and inserts the chosen one with a blank', async () => {
    const { w, area, el, type, reported } = field({ options: [{ value: '伏笔', label: '伏笔' }, { value: 'Plot', label: 'Plot' }, { value: '人物', label: '人物' }] })
    await type('#pl')
    expect(w.find('[data-test="inspiration-tags"]').text()).toContain('Plot')
    expect(w.findAll('[role="option"]').map((o) => o.text())).toEqual(['#Plot'])
    await area.trigger('keydown', { key: 'Enter' })
    // The tag is a chip before the text; the field reports the note as one text.
    expect(el.value).toBe('')
    expect(w.find('[data-test="inspiration-chip"]').attributes('data-tag')).toBe('Plot')
    expect(reported().at(-1)).toBe('#Plot ')
    // With a tag on the note, a second "#" opens no list.
    await type('正文 #伏')
    expect(w.find('[data-test="inspiration-tags"]').exists()).toBe(false)
    expect(reported().at(-1)).toBe('#Plot 正文 #伏')
  })

  it('creates the typed tag on Enter when nothing matches; Backspace at the start removes the chip and says so', async () => {
    const { w, area, el, type, reported } = field({ options: [{ value: '伏笔', label: '伏笔' }] })
    await type('#新词')
    expect(w.find('[data-test="inspiration-tags"]').text()).toContain('暂无历史标签，回车创建')
    await area.trigger('keydown', { key: 'Enter' })
    const chip = w.find('[data-test="inspiration-chip"]')
    expect(chip.text()).toContain('标签：#新词')
    expect(area.attributes('aria-describedby')).toBe(chip.attributes('id'))
    expect(w.find('[aria-live]').text()).toBe('已添加标签 新词')
    await type('雨夜')
    expect(reported().at(-1)).toBe('#新词 雨夜')
    // Backspace inside the text deletes text as usual (the browser's own work: not prevented).
    el.setSelectionRange(1, 1)
    const inside = new KeyboardEvent('keydown', { key: 'Backspace', cancelable: true })
    el.dispatchEvent(inside)
    expect(inside.defaultPrevented).toBe(false)
    el.setSelectionRange(0, 0)
    await area.trigger('keydown', { key: 'Backspace' })
    expect(w.find('[data-test="inspiration-chip"]').exists()).toBe(false)
    expect(el.value).toBe('雨夜')
    expect(reported().at(-1)).toBe('雨夜')
    expect(w.find('[aria-live]').text()).toBe('已移除标签 新词')
    expect(area.attributes('aria-describedby')).toBeUndefined()
  })

  it('shows a stored note\'s tag as the chip without reporting a change, and its button removes it', async () => {
    const { w, el, reported } = field({ modelValue: '师父的遗言 #伏笔 另有隐情' })
    expect(w.find('[data-test="inspiration-chip"]').attributes('data-tag')).toBe('伏笔')
    expect(el.value).toBe('师父的遗言 另有隐情')
    expect(reported()).toEqual([])
    await w.setProps({ modelValue: '#人物 雨夜来客' })
    expect(w.find('[data-test="inspiration-chip"]').attributes('data-tag')).toBe('人物')
    expect(el.value).toBe('雨夜来客')
    await w.find('[data-test="inspiration-chip-remove"]').trigger('click')
    expect(reported().at(-1)).toBe('雨夜来客')
    expect(w.find('[data-test="inspiration-chip"]').exists()).toBe(false)
  })

  it('cuts pasted and typed text to the room left, but never a longer text given to it', async () => {
    const { el, reported } = field({ maxLength: 500 })
    const paste = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
    Object.defineProperty(paste, 'clipboardData', { value: { getData: () => '字'.repeat(600) } })
    el.dispatchEvent(paste)
    expect(Array.from(el.value)).toHaveLength(500)
    expect(reported().at(-1)).toHaveLength(500)

    const long = '#标签 ' + '长'.repeat(520)
    const given = field({ maxLength: 500, modelValue: long })
    expect(given.el.value).toBe('长'.repeat(520))
    await given.area.trigger('focus')
    await given.area.trigger('blur')
    expect(given.el.value).toBe('长'.repeat(520))
    expect(given.reported()).toEqual([])
    // Typing into it adds nothing past what it already holds.
    await given.type('多')
    expect(given.el.value).toBe('长'.repeat(520))
    // With a chip, the chip's characters count: 494 of text fit beside "#标签 ".
    const chipped = field({ maxLength: 500, modelValue: '#标签 ' })
    const paste2 = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent
    Object.defineProperty(paste2, 'clipboardData', { value: { getData: () => '字'.repeat(600) } })
    chipped.el.dispatchEvent(paste2)
    expect(Array.from(chipped.reported().at(-1) as string)).toHaveLength(500)
  })
})
