import { describe, expect, it } from 'vitest'
import { chapterTargets, cleanStreamText, countWords, endsSentence, mergeStreamText, passTokenLimit } from './text'

describe('chapter targets', () => {
  it.each([
    [{ targetWords: 1000 }, { target: 1000, min: 820, max: 1240 }],
    [{}, { target: 2400, min: 1968, max: 2688 }],
    [{ targetWords: 0 }, { target: 2400, min: 1968, max: 2688 }],
    [{ targetWords: 300 }, { target: 800, min: 656, max: 1040 }],
    [{ targetWords: 'x' }, { target: 2400, min: 1968, max: 2688 }],
    [null, { target: 2400, min: 1968, max: 2688 }],
    [{ targetWords: 5000 }, { target: 5000, min: 4100, max: 5600 }],
  ])('%j gives %j', (plan, expected) => {
    expect(chapterTargets(plan)).toEqual(expected)
  })

  it('asks for at most the room left, never less than 420 tokens', () => {
    const t = chapterTargets({ targetWords: 1000 })
    expect(passTokenLimit('', t)).toBe(680) // empty text does not end a sentence
    expect(passTokenLimit('他走了。', t)).toBe(1175) // 95 % of the 1236 left, rounded up
    expect(passTokenLimit('他走了。', chapterTargets({ targetWords: 3000 }))).toBe(1200)
    expect(passTokenLimit('字'.repeat(1100), t)).toBe(420)
    expect(passTokenLimit('字'.repeat(599) + '。', t, 480)).toBe(480)
    expect(passTokenLimit('字'.repeat(900) + '。', t, 480)).toBe(420)
  })
})

describe('sentences and words', () => {
  it.each([
    ['他走了。', true],
    ['他走了……', true],
    ['“走吧。”  ', true],
    ['他走了', false],
    ['他走了，', false],
    ['', false],
    ['   ', false],
  ])('%j ends a sentence: %s', (text, ends) => {
    expect(endsSentence(text)).toBe(ends)
  })

  it('counts characters that are not white space', () => {
    expect(countWords(' 他 走\n了。\t')).toBe(4)
  })
})

describe('merging streamed text', () => {
  const base = '夜色里，沈青慢慢推开那扇吱呀作响的旧木门，看见院子正中站着一个'
  it('drops a repeated 20-character tail of an unfinished sentence', () => {
    const tail = base.slice(-20)
    expect(mergeStreamText(base, `${tail}披着蓑衣的老人。`)).toBe(`${base}披着蓑衣的老人。`)
  })

  it('drops a repeat even when white space differs', () => {
    expect(mergeStreamText('他说：我们 明天再', '我们明天 再走吧。')).toBe('他说：我们 明天再走吧。')
  })

  it('continues an unfinished sentence directly when nothing repeats', () => {
    expect(mergeStreamText(`${base}  `, '  人影。')).toBe(`${base}人影。`)
  })

  it('starts a new paragraph after a finished sentence', () => {
    expect(mergeStreamText('他走了。\n', '第二天，雨停了。')).toBe('他走了。\n\n第二天，雨停了。')
  })

  it.each([
    ['', '## 第一章\n- 他走了。', '第一章\n他走了。'],
    ['他走了。', '   ', '他走了。'],
    ['他走了。', '**雨**停了，`风`也停了。', '他走了。\n\n雨停了，风也停了。'],
    ['', '> 1. __他__来了。', '他来了。'],
  ])('cleans model marks: %j + %j', (b, received, expected) => {
    expect(mergeStreamText(b, received)).toBe(expected)
  })

  it('keeps a short overlap below four characters', () => {
    expect(cleanStreamText('门外')).toBe('门外')
    expect(mergeStreamText('他推开门', '门外有人。')).toBe('他推开门门外有人。')
  })
})
