import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ageText, checkNote, joinTagged, splitTagged, tagForKey, tagTabs, tagsOf, UNTAGGED } from './inspiration'
import { NoteSaver } from './noteSaver'

describe('tagged text', () => {
  it.each([
    ['#伏笔 师父的遗言', '师父的遗言', '伏笔'],
    // A tag in the middle leaves one blank where it stood.
    ['师父的遗言  #伏笔  另有隐情', '师父的遗言 另有隐情', '伏笔'],
    // No-break spaces count as blanks, before and after the tag.
    ['雨夜\u00a0#人物\u00a0来客', '雨夜 来客', '人物'],
    // Only the first tag is taken; the second stays in the text.
    ['#一 内容 #二', '内容 #二', '一'],
    // "#" inside a word, or a lone "#", is no tag.
    ['C#语言 和 # 号', 'C#语言 和 # 号', ''],
    ['  只有内容\n第二行  ', '只有内容\n第二行', ''],
    ['#仅标签', '', '仅标签'],
    ['', '', ''],
  ])('splits %j', (text, content, tag) => {
    expect(splitTagged(text)).toEqual({ content, tag })
  })

  it.each([
    ['内容', '', '内容'],
    ['内容', '伏笔', '#伏笔 内容'],
    ['', '伏笔', '#伏笔'],
    ['#伏笔', '伏笔', '#伏笔'],
    ['#伏笔 已带标签', '伏笔', '#伏笔 已带标签'],
    ['#伏笔线 另一个词', '伏笔', '#伏笔 #伏笔线 另一个词'],
  ])('joins %j with %j', (content, tag, shown) => {
    expect(joinTagged(content, tag)).toBe(shown)
  })

  it('groups untagged notes under their own key, in order of first appearance', () => {
    const notes = [
      { id: 1, content: 'a', tag: '人物' },
      { id: 2, content: 'b', tag: '' },
      { id: 3, content: 'c', tag: '人物' },
      { id: 4, content: '#地图 d', tag: '' },
    ]
    expect(tagTabs(notes)).toEqual([
      { key: '人物', label: '人物', count: 2 },
      { key: UNTAGGED, label: '未分类', count: 2 },
    ])
    expect(tagsOf(notes)).toEqual(['人物', '地图'])
    expect([tagForKey('all'), tagForKey(UNTAGGED), tagForKey('人物')]).toEqual(['', '', '人物'])
  })

  it('checks content against the limit in characters, not in code units', () => {
    expect(checkNote('#标签 ' + '字'.repeat(500))).toMatchObject({ ok: true })
    expect(checkNote('😀'.repeat(500))).toMatchObject({ ok: true })
    expect(checkNote('字'.repeat(501))).toEqual({ ok: false, reason: 'long', message: '内容请控制在500字以内' })
    expect(checkNote('字'.repeat(301), 300)).toMatchObject({ reason: 'long', message: '内容请控制在300字以内' })
    expect(checkNote('#只有标签 ')).toMatchObject({ ok: false, reason: 'empty' })
  })

  it('tells the age of a note', () => {
    const now = Date.parse('2026-05-20T12:00:00')
    expect(ageText(null, now)).toBe('刚刚')
    expect(ageText(now - 59_000, now)).toBe('刚刚')
    expect(ageText(now - 5 * 60_000, now)).toBe('5分钟前')
    expect(ageText(now - 3 * 3600_000, now)).toBe('3小时前')
    expect(ageText(now - 29 * 86400_000, now)).toBe('29天前')
    expect(ageText(Date.parse('2026-03-07T08:00:00'), now)).toBe('03/07')
  })
})

describe('note saver', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function saver() {
    const sent: [number, { content: string; tag: string }][] = []
    const refused: [number, string, string][] = []
    const failNext = { on: false }
    const s = new NoteSaver({
      delay: 600,
      limit: 500,
      send: async (id, note) => {
        if (failNext.on) throw new Error('offline')
        sent.push([id, note])
      },
      refused: (id, message, restored) => refused.push([id, message, restored]),
    })
    return { s, sent, refused, failNext }
  }

  it('saves each note after its own quiet delay and only when content or tag changed', async () => {
    const { s, sent } = saver()
    s.load(1, '#甲 一')
    s.load(2, '二')
    s.edit(1, '#甲 一一')
    await vi.advanceTimersByTimeAsync(300)
    s.edit(2, '#乙  二')
    await vi.advanceTimersByTimeAsync(300)
    expect(sent).toEqual([[1, { content: '一一', tag: '甲' }]])
    await vi.advanceTimersByTimeAsync(300)
    expect(sent).toEqual([
      [1, { content: '一一', tag: '甲' }],
      [2, { content: '二', tag: '乙' }],
    ])
    s.edit(2, '#乙 二 ') // the same content and tag once split
    await vi.advanceTimersByTimeAsync(600)
    expect(sent).toHaveLength(2)
  })

  it('sends pending notes when flushed (closing the panel) instead of dropping them', async () => {
    const { s, sent } = saver()
    s.load(1, '旧')
    s.load(2, '旧')
    s.edit(1, '新一')
    s.edit(2, '新二')
    expect(await s.flush()).toBe(true)
    expect(sent.map(([id]) => id).sort()).toEqual([1, 2])
    await vi.advanceTimersByTimeAsync(1000)
    expect(sent).toHaveLength(2) // the timers went with the flush
    expect(s.pending()).toEqual([])
  })

  it('keeps a failed save as typed and sends it at the next flush', async () => {
    const { s, sent, failNext } = saver()
    s.load(1, '旧')
    s.edit(1, '新')
    failNext.on = true
    expect(await s.flush()).toBe(false)
    expect(s.text(1)).toBe('新')
    s.load(1, '旧') // the panel reloads after adding another note
    expect(s.text(1)).toBe('新')
    failNext.on = false
    expect(await s.flush()).toBe(true)
    expect(sent).toEqual([[1, { content: '新', tag: '' }]])
  })

  it('refuses an over-limit note with the message and restores the saved text, whole', async () => {
    const { s, sent, refused } = saver()
    // Loaded longer than the input's limit (tag plus 500 characters): never cut on load.
    const long = '#标签 ' + '字'.repeat(500)
    s.load(1, long)
    expect(s.text(1)).toBe(long)
    s.edit(1, long + '多')
    expect(await s.flush()).toBe(false)
    expect(sent).toEqual([])
    expect(refused).toEqual([[1, '内容请控制在500字以内', long]])
    expect(s.text(1)).toBe(long)
    expect(s.pending()).toEqual([])
  })
})
