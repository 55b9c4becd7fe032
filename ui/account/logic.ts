// The home page's and the account dialogs' rules, kept apart from the components so that they are
// tested on their own: progress and target, streak, next badge, check-in record states, shelf order
// and texts, member states, and the number and time displays of the dialogs.
import { CanceledError, showErrorToast } from '@/core/request'
import type { Badge, CheckInRecord, WalletInfo } from '@/core/api/account'

/** Shows one error toast with the fallback text, except for sign-in expiry and aborted requests. */
export function reportFailure(err: unknown, fallback: string): void {
  if (err instanceof CanceledError) return
  const code = (err as { code?: unknown } | null)?.code
  if (code === 401 || code === '401' || code === 'ERR_CANCELED') return
  showErrorToast(err, fallback)
}

// ---- progress ----

export const DEFAULT_TARGET = 10000

export function targetOf(targetWords: unknown): number {
  const n = typeof targetWords === 'number' ? targetWords : Number.NaN
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_TARGET
}

export function progressPercent(current: number, target: number): number {
  if (!target) return 0
  return Math.min(100, Math.round((current / target) * 100))
}

/** Consecutive days with words at the end of the list (0 when the last day has none). */
export function streakOf(list: { words?: unknown }[] | null | undefined): number {
  if (!Array.isArray(list)) return 0
  let n = 0
  for (let i = list.length - 1; i >= 0; i -= 1) {
    if (Number(list[i]?.words) > 0) n += 1
    else break
  }
  return n
}

/** Word-count thresholds of the badges: whole, non-negative, no zeros, ascending. */
export function milestonesOf(badges: Badge[] | null | undefined): number[] {
  if (!Array.isArray(badges)) return []
  const out: number[] = []
  for (const b of badges) {
    const type = b?.unlockType === 'word_count' ? 'word_count_total' : b?.unlockType
    if (type !== 'word_count_total') continue
    const v = Math.floor(Number(b.conditionValue))
    if (Number.isFinite(v) && v > 0) out.push(v)
  }
  return out.sort((a, b) => a - b)
}

/** Characters from `allWords` to the next threshold; 0 when every one is passed. */
export function nextMilestone(thresholds: number[], allWords: number): number {
  const list = thresholds.map((t) => Math.floor(Number(t))).filter((t) => Number.isFinite(t) && t > 0).sort((a, b) => a - b)
  if (list.length === 0) return Math.max(0, DEFAULT_TARGET - allWords)
  const next = list.find((t) => t > allWords)
  return next === undefined ? 0 : next - allWords
}

export function groupedNumber(n: number): string {
  return (Number.isFinite(n) ? n : 0).toLocaleString('zh-CN')
}

export function clockText(d: Date): string {
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
}

export function dayText(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

// ---- check-in ----

export type RecordState = 'today' | 'today-signed' | 'signed' | 'missed' | 'future'

export function recordStates(records: CheckInRecord[]): RecordState[] {
  const todayIndex = records.findIndex((r) => r.today)
  return records.map((r, i) => {
    if (r.today) return r.signed ? 'today-signed' : 'today'
    if (r.signed) return 'signed'
    if (todayIndex >= 0 && i < todayIndex) return 'missed'
    return 'future'
  })
}

export function recordLabels(record: CheckInRecord, state: RecordState): { weekday: string; date: string } {
  return { weekday: record.today ? '今日' : record.weekday, date: state === 'missed' ? '漏签' : record.date }
}

// ---- shelf ----

/** Milliseconds of a service time ("YYYY-MM-DD HH:mm:ss"), 0 when it does not parse. */
export function timeValue(text: unknown): number {
  if (typeof text !== 'string' || !text.trim()) return 0
  const t = Date.parse(text.trim().replace(' ', 'T'))
  return Number.isFinite(t) ? t : 0
}

type Dated = { updateTime?: string | null; createTime?: string | null }

export function bookTime(b: Dated): number {
  return timeValue(b.updateTime) || timeValue(b.createTime)
}

/** Most recently edited first. */
export function byRecentEdit<T extends Dated>(books: T[]): T[] {
  return [...books].sort((a, b) => bookTime(b) - bookTime(a))
}

export function wordsText(n: unknown): string {
  const v = Number(n) || 0
  if (v >= 10000) return `${(v / 10000).toFixed(1)}万字`
  return `${v}字`
}

export function relativeTime(text: unknown, now = Date.now()): string {
  const t = timeValue(text)
  if (!t) return '暂无更新'
  const diff = now - t
  const minute = 60000
  if (diff < minute) return '刚刚'
  if (diff < 60 * minute) return `${Math.floor(diff / minute)}分钟前`
  if (diff < 24 * 60 * minute) return `${Math.floor(diff / (60 * minute))}小时前`
  if (diff < 30 * 24 * 60 * minute) return `${Math.floor(diff / (24 * 60 * minute))}天前`
  const d = new Date(t)
  return `${String(d.getMonth() + 1).padStart(2, '0')}/${String(d.getDate()).padStart(2, '0')}`
}

/** The size of a title written over the skin picture: smaller from 12 characters, smaller still from 18. */
export function coverTitleSize(title: string): 'normal' | 'small' | 'smaller' {
  const n = [...title].length
  if (n >= 18) return 'smaller'
  if (n >= 12) return 'small'
  return 'normal'
}

// ---- account dialogs ----

export type MemberState = '会员用户' | '会员已过期' | '新用户' | '普通用户'

export function memberState(wallet: Pick<WalletInfo, 'points' | 'member'> | null | undefined): MemberState {
  const member = wallet?.member
  if (member?.active) return '会员用户'
  if (member?.expireTime) return '会员已过期'
  if (!(Number(wallet?.points) > 0)) return '新用户'
  return '普通用户'
}

export const MEMBER_HINTS: Record<MemberState, string> = {
  会员用户: '会员权益已生效',
  会员已过期: '会员权益已过期，续费可继续享受',
  新用户: '新用户可开通会员',
  普通用户: '开通会员解锁权益',
}

/** "到期 {date}" / "已到期 {date}", or nothing without an expiry. */
export function expiryLine(wallet: Pick<WalletInfo, 'member'> | null | undefined): string {
  const member = wallet?.member
  const raw = member?.expireTime ? String(member.expireTime) : ''
  if (!raw) return ''
  const t = timeValue(raw)
  const date = t ? dayText(new Date(t)) : raw.slice(0, 10)
  return member?.active ? `到期 ${date}` : `已到期 ${date}`
}

/** Points: digit-grouped from 1000, as they are below, "0" for anything that is not a number. */
export function pointsText(n: unknown): string {
  const v = typeof n === 'number' ? n : typeof n === 'string' && n.trim() ? Number(n) : Number.NaN
  if (!Number.isFinite(v)) return '0'
  return Math.abs(v) >= 1000 ? v.toLocaleString('en-US') : String(v)
}

export function priceText(n: unknown): string {
  const v = typeof n === 'number' ? n : Number(n)
  return Number.isFinite(v) && !(typeof n === 'string' && !n.trim()) ? v.toFixed(2) : '0.00'
}

/** A ledger amount: "+" or "-" in front (none for 0) and the size digit-grouped. */
export function amountText(n: unknown): string {
  const v = Number(n) || 0
  const sign = v > 0 ? '+' : v < 0 ? '-' : ''
  return `${sign}${pointsText(Math.abs(v))}`
}

export function billTime(text: unknown): string {
  if (text === null || text === undefined || text === '') return '-'
  const t = timeValue(text)
  if (!t) return String(text)
  const d = new Date(t)
  return `${dayText(d)} ${clockText(d)}`
}

const UNLOCK_LABELS: Record<string, string> = {
  login_days: '首次登录',
  signin_streak: '连续签到',
  word_count_total: '累计字数',
  invite_count: '邀请人数',
  task_count: '完成任务',
  custom: '自定义',
}
const UNLOCK_UNITS: Record<string, string> = {
  login_days: '次',
  signin_streak: '天',
  word_count_total: '字',
  invite_count: '人',
  task_count: '个',
}

export function unlockTypeOf(t: unknown): string {
  if (t === 'sign_in_streak') return 'signin_streak'
  if (t === 'word_count') return 'word_count_total'
  return typeof t === 'string' ? t : ''
}

export function unlockLabel(b: Pick<Badge, 'unlockType' | 'unlockTypeLabel'>): string {
  if (b.unlockTypeLabel) return b.unlockTypeLabel
  return UNLOCK_LABELS[unlockTypeOf(b.unlockType)] ?? '自定义'
}

/** A badge value with its unit: integers as they are, other numbers with at most two decimals. */
export function badgeValue(value: unknown, unlockType: unknown): string {
  const v = Number(value) || 0
  const text = Number.isInteger(v) ? String(v) : String(Number(v.toFixed(2)))
  return `${text}${UNLOCK_UNITS[unlockTypeOf(unlockType)] ?? ''}`
}

export function badgeState(b: Pick<Badge, 'achieved' | 'achievedTime'>): string {
  if (!b.achieved) return '未解锁'
  const t = timeValue(b.achievedTime)
  return t ? `已于 ${dayText(new Date(t))} 解锁` : '已解锁'
}

/** The profile's gender as one of the three choices (anything else is undisclosed). */
export function genderOf(v: unknown): 0 | 1 | 2 {
  const n = Number(v)
  return n === 1 || n === 2 ? n : 0
}
