import { describe, expect, it } from 'vitest'
import { badgeLines, bookParam, calendarCells, dayMark, diffText, heat, NewestRequest, readCalendar, readOverview, shiftMonth, shortWords } from './statistics'

describe('statistics figures', () => {
  it.each([
    [123456, '12万'],
    [12345, '1.2万'],
    [2500, '2.5k'],
    [999, '999'],
    [100000, '10万'],
  ])('shows %i as %s', (n, text) => {
    expect(shortWords(n)).toBe(text)
  })

  it('puts six empty cells before a month that starts on a Sunday', () => {
    const { blanks, cells } = calendarCells('2026-02', [{ date: '2026-02-03', words: 80, writingDuration: 60, idleDuration: 5 }])
    expect(blanks).toBe(6) // 1 February 2026 is a Sunday
    expect(cells).toHaveLength(28)
    expect(cells[2]).toMatchObject({ day: 3, date: '2026-02-03', words: 80 })
    expect(calendarCells('2026-06', []).blanks).toBe(0) // a Monday
  })

  it('marks no day with a target of 0; otherwise done at the target and undone below it', () => {
    expect(dayMark(5000, 0)).toBe(null)
    expect(dayMark(0, 1000)).toBe(null)
    expect(dayMark(999, 1000)).toBe('undone')
    expect(dayMark(1000, 1000)).toBe('done')
  })

  it('keeps the heat of a written day between 0.08 and 1', () => {
    expect(heat(0, 100)).toBe(0)
    expect(heat(1, 1000)).toBe(0.08)
    expect(heat(500, 1000)).toBe(0.5)
    expect(heat(50, 0)).toBe(1)
  })

  it('reads non-numbers as 0', () => {
    expect(readOverview({ todayWords: 'many', targetWords: '300', weekWords: null })).toMatchObject({ todayWords: 0, targetWords: 300, weekWords: 0 })
    expect(readCalendar({ list: [{ date: '2026-01-01', words: NaN }], diffAvgWords: Infinity })).toMatchObject({
      list: [{ date: '2026-01-01', words: 0, writingDuration: 0, idleDuration: 0 }],
      diffAvgWords: 0,
    })
  })

  it.each([
    ['all', undefined],
    ['', undefined],
    ['0', undefined],
    ['12', 12],
    [12, 12],
    ['-3', undefined],
  ])('book filter %s sends %s', (filter, sent) => {
    expect(bookParam(filter)).toBe(sent)
  })

  it('builds the badge and the month change texts', () => {
    expect(badgeLines('全部 作品集')).toEqual(['全部', '作品'])
    expect(badgeLines('山海')).toEqual(['山海'])
    expect(badgeLines('山海行')).toEqual(['山海', '行'])
    expect(diffText(12)).toBe('比上月 +12')
    expect(diffText(-3)).toBe('比上月 -3')
    expect(diffText(0)).toBe('比上月 0')
    expect(shiftMonth('2026-01', -1)).toBe('2025-12')
    expect(shiftMonth('2025-12', 1)).toBe('2026-01')
  })
})

describe('overlapping statistics requests', () => {
  it('shows the newest answer whatever order the answers come in, and loads until the newest is in', async () => {
    const loading: boolean[] = []
    const request = new NewestRequest((on) => loading.push(on))
    const shown: string[] = []
    const pending = new Map<string, (value: string) => void>()
    const ask = (label: string) =>
      request.run(
        () => new Promise<string>((resolve) => pending.set(label, resolve)),
        (value) => shown.push(value),
      )
    const first = ask('7天')
    const second = ask('30天')
    pending.get('30天')!('30天的数字')
    await second
    expect(shown).toEqual(['30天的数字'])
    expect(loading.at(-1)).toBe(false)
    // The older answer arrives last and is dropped.
    pending.get('7天')!('7天的数字')
    await first
    expect(shown).toEqual(['30天的数字'])
    expect(loading.at(-1)).toBe(false)

    // A failed newest request passes its error on and ends the loading.
    const third = request.run(() => Promise.reject(new Error('断网')), () => shown.push('不该出现'))
    await expect(third).rejects.toThrow('断网')
    expect(loading.at(-1)).toBe(false)
    expect(shown).toEqual(['30天的数字'])
  })
})
