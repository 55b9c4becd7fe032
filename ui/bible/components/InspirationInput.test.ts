// The tag-aware field in a DOM: suggestions for "#" and a partial word, Enter creating a typed tag,
// pasting cut to the room left, and a longer text given from outside shown whole.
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
    expect(el.value).toBe('#Plot ')
    expect(reported().at(-1)).toBe('#Plot ')
    // With a tag in the text, a second "#" opens no list.
    await type('正文 #伏')
    expect(w.find('[data-test="inspiration-tags"]').exists()).toBe(false)
  })

  it('creates the typed tag on Enter when nothing matches, and Backspace takes the whole tag', async () => {
    const { w, area, el, type } = field({ options: [{ value: '伏笔', label: '伏笔' }] })
    await type('#新词')
    expect(w.find('[data-test="inspiration-tags"]').text()).toContain('暂无历史标签，回车创建')
    await area.trigger('keydown', { key: 'Enter' })
    expect(el.value).toBe('#新词 ')
    await area.trigger('keydown', { key: 'Backspace' })
    expect(el.value).toBe('')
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
    expect(given.el.value).toBe(long)
    await given.area.trigger('focus')
    await given.area.trigger('blur')
    expect(given.el.value).toBe(long)
    expect(given.reported()).toEqual([])
    // Typing into it adds nothing past what it already holds.
    await given.type('多')
    expect(given.el.value).toBe(long)
  })
})
