// Figures of the writing statistics page: values read from the service, the calendar grid, the
// short forms of word counts and the book filter.

/** A value that is not a finite number counts as 0. */
export function num(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  return typeof n === 'number' && Number.isFinite(n) ? n : 0
}

// The readers accept whatever came back and fill in zeros, so a page never breaks on a bad reply.
function fieldsOf(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {}
}

export interface Overview {
  targetWords: number
  todayWords: number
  weekWords: number
  monthWords: number
  writingDuration: number
  idleDuration: number
}

export function readOverview(data: unknown): Overview {
  const d = fieldsOf(data)
  return {
    targetWords: num(d.targetWords),
    todayWords: num(d.todayWords),
    weekWords: num(d.weekWords),
    monthWords: num(d.monthWords),
    writingDuration: num(d.writingDuration),
    idleDuration: num(d.idleDuration),
  }
}

export interface TrendPoint {
  date: string
  words: number
}

export interface Trend {
  list: TrendPoint[]
  avgWords: number
  maxWords: number
  totalWords: number
}

export function readTrend(data: unknown): Trend {
  const d = fieldsOf(data)
  const list = Array.isArray(d.list) ? d.list : []
  return {
    list: list.map(fieldsOf).map((p) => ({ date: String(p.date ?? ''), words: num(p.words) })),
    avgWords: num(d.avgWords),
    maxWords: num(d.maxWords),
    totalWords: num(d.totalWords),
  }
}

export interface CalendarDay {
  date: string
  words: number
  writingDuration: number
  idleDuration: number
}

export interface Calendar {
  list: CalendarDay[]
  monthMaxWords: number
  monthTotalWords: number
  monthAvgWords: number
  diffAvgWords: number
}

export function readCalendar(data: unknown): Calendar {
  const d = fieldsOf(data)
  const list = Array.isArray(d.list) ? d.list : []
  return {
    list: list.map(fieldsOf).map((p) => ({
      date: String(p.date ?? ''),
      words: num(p.words),
      writingDuration: num(p.writingDuration),
      idleDuration: num(p.idleDuration),
    })),
    monthMaxWords: num(d.monthMaxWords),
    monthTotalWords: num(d.monthTotalWords),
    monthAvgWords: num(d.monthAvgWords),
    diffAvgWords: num(d.diffAvgWords),
  }
}

/** The book filter's value as the service takes it: none for all books. */
export function bookParam(filter: string | number | null | undefined): number | undefined {
  const text = String(filter ?? '').trim()
  if (text === '' || text === 'all' || text === '0') return undefined
  const n = Number(text)
  return Number.isFinite(n) && n > 0 ? n : undefined
}

/** 123456 → "12万", 12345 → "1.2万", 2500 → "2.5k". */
export function shortWords(n: number): string {
  if (n >= 100000) return `${Math.round(n / 10000)}万`
  if (n >= 10000) return `${(n / 10000).toFixed(1)}万`
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`
  return String(n)
}

/** The filter badge: no white space, at most four characters, broken after two when longer. */
export function badgeLines(label: string): string[] {
  const chars = Array.from(label.replace(/\s+/g, '')).slice(0, 4)
  return chars.length > 2 ? [chars.slice(0, 2).join(''), chars.slice(2).join('')] : [chars.join('')]
}

export function heat(words: number, monthMax: number): number {
  if (!(words > 0)) return 0
  return Math.min(1, Math.max(0.08, words / Math.max(monthMax, 1)))
}

export type DayMark = 'done' | 'undone' | null

export function dayMark(words: number, target: number): DayMark {
  if (!(target > 0) || !(words > 0)) return null
  return words >= target ? 'done' : 'undone'
}

export interface CalendarCell {
  day: number
  date: string
  words: number
  writingDuration: number
  idleDuration: number
}

/** Empty cells (weeks start on Monday) and one cell per day of the month ("YYYY-MM"). */
export function calendarCells(month: string, list: CalendarDay[]): { blanks: number; cells: CalendarCell[] } {
  const [y, m] = month.split('-').map(Number)
  const first = new Date(y, m - 1, 1)
  const blanks = (first.getDay() + 6) % 7
  const count = new Date(y, m, 0).getDate()
  const byDate = new Map(list.map((d) => [d.date, d]))
  const cells: CalendarCell[] = []
  for (let day = 1; day <= count; day += 1) {
    const date = `${month}-${String(day).padStart(2, '0')}`
    const d = byDate.get(date)
    cells.push({ day, date, words: d?.words ?? 0, writingDuration: d?.writingDuration ?? 0, idleDuration: d?.idleDuration ?? 0 })
  }
  return { blanks, cells }
}

export function monthText(at: Date): string {
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}`
}

export function shiftMonth(month: string, delta: number): string {
  const [y, m] = month.split('-').map(Number)
  return monthText(new Date(y, m - 1 + delta, 1))
}

/** "比上月 +12", "比上月 -3" or "比上月 0". */
export function diffText(d: number): string {
  if (d > 0) return `比上月 +${d}`
  if (d < 0) return `比上月 ${d}`
  return '比上月 0'
}

/**
 * Keeps the answer of the newest of overlapping requests of one kind: a quick change of range,
 * month or book starts a new request at once, and the answers of older ones are dropped, so the
 * figures always belong to the label shown. `loading` is on while the newest runs.
 */
export class NewestRequest {
  private seq = 0

  constructor(private readonly loading: (on: boolean) => void = () => undefined) {}

  async run<T>(load: () => Promise<T>, apply: (value: T) => void): Promise<void> {
    const mine = ++this.seq
    this.loading(true)
    try {
      const value = await load()
      if (mine === this.seq) apply(value)
    } finally {
      if (mine === this.seq) this.loading(false)
    }
  }
}
