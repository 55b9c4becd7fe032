// Texts of the header: greeting by the hour, the poetry line, page titles.
export const POEMS = [
  '且将新火试新茶，诗酒趁年华。',
  '长风破浪会有时，直挂云帆济沧海。',
  '山重水复疑无路，柳暗花明又一村。',
  '沉舟侧畔千帆过，病树前头万木春。',
  '会当凌绝顶，一览众山小。',
  '莫愁前路无知己，天下谁人不识君。',
  '路漫漫其修远兮，吾将上下而求索。',
  '千磨万击还坚劲，任尔东西南北风。',
] as const

export function greetingWord(hour: number): string {
  if (hour >= 5 && hour <= 10) return '早安'
  if (hour >= 11 && hour <= 13) return '中午好'
  if (hour >= 14 && hour <= 17) return '下午好'
  if (hour >= 18 && hour <= 22) return '晚上好'
  return '夜深了'
}

export function greeting(hour: number, nickname?: string | null): string {
  return `${greetingWord(hour)}，${nickname || '创作者'}。`
}

export function poemLine(random: () => number = Math.random): string {
  const i = Math.min(POEMS.length - 1, Math.floor(random() * POEMS.length))
  return `“ ${POEMS[i]} ”`
}

const PAGE_TITLES: Record<string, string> = {
  '/myBooks': '我的作品',
  '/writeStatistics': '码字统计',
  '/novelRank': '全网风向标',
}

/** null: show the greeting and poetry line instead of a title. */
export function headerTitle(path: string, signedIn: boolean): string | null {
  if (!signedIn || path === '/novel') return null
  return PAGE_TITLES[path] ?? '墨栈码字'
}

export function formatPoints(n: unknown): string {
  const v = typeof n === 'number' && Number.isFinite(n) ? n : Number(n) || 0
  return v.toLocaleString('en-US')
}
