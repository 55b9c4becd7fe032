import { describe, expect, it } from 'vitest'
import type { Badge, CheckInRecord } from '@/core/api/account'
import {
  amountText,
  badgeState,
  badgeValue,
  billTime,
  byRecentEdit,
  coverTitleSize,
  expiryLine,
  memberState,
  milestonesOf,
  nextMilestone,
  pointsText,
  priceText,
  progressPercent,
  recordLabels,
  recordStates,
  relativeTime,
  streakOf,
  targetOf,
  unlockLabel,
  wordsText,
} from './logic'

const badge = (unlockType: string, conditionValue: number): Badge => ({
  id: `${unlockType}-${conditionValue}`,
  name: '',
  description: '',
  achieved: false,
  achievedTime: null,
  unlockType,
  conditionValue,
  progress: 0,
})

describe('progress card', () => {
  it('takes the daily target when set, else 10000, and fills the bar against it', () => {
    expect(targetOf(3000)).toBe(3000)
    for (const missing of [0, -5, undefined, null, Number.NaN, Number.POSITIVE_INFINITY, '3000']) expect(targetOf(missing)).toBe(10000)
    expect(progressPercent(2500, 10000)).toBe(25)
    expect(progressPercent(1, 3)).toBe(33)
    expect(progressPercent(25000, 10000)).toBe(100)
    expect(progressPercent(5, 0)).toBe(0)
  })

  it('counts the streak from the last day back, 0 when the last day has no words', () => {
    const days = (...w: number[]) => w.map((words) => ({ words }))
    expect(streakOf(days(5, 0, 3, 4, 9))).toBe(3)
    expect(streakOf(days(5, 6, 7, 0))).toBe(0)
    expect(streakOf(days(1, 2))).toBe(2)
    expect(streakOf([])).toBe(0)
    expect(streakOf(null)).toBe(0)
  })

  it('gives the distance to the next word-count badge', () => {
    const thresholds = milestonesOf([
      badge('word_count_total', 100000),
      badge('word_count', 10000),
      badge('signin_streak', 7),
      badge('word_count_total', 50000),
      badge('word_count_total', 0),
    ])
    expect(thresholds).toEqual([10000, 50000, 100000])
    expect(nextMilestone(thresholds, 62000)).toBe(38000)
    expect(nextMilestone(thresholds, 120000)).toBe(0)
    expect(nextMilestone(thresholds, 100000)).toBe(0)
    expect(nextMilestone([], 2500)).toBe(7500)
    expect(nextMilestone([], 25000)).toBe(0)
  })
})

describe('check-in records', () => {
  const rec = (weekday: string, today: boolean, signed: boolean): CheckInRecord => ({ date: `12/${weekday}`, weekday, today, signed, points: 5 })

  it('marks each record by today and whether it was signed', () => {
    const records = [rec('周一', false, true), rec('周二', false, false), rec('周三', true, false), rec('周四', false, false)]
    expect(recordStates(records)).toEqual(['signed', 'missed', 'today', 'future'])
    expect(recordStates([rec('周一', true, true), rec('周二', false, false)])).toEqual(['today-signed', 'future'])
    // Without a today record nothing is missed.
    expect(recordStates([rec('周一', false, false), rec('周二', false, true)])).toEqual(['future', 'signed'])
  })

  it('labels today and missed days', () => {
    expect(recordLabels(rec('周三', true, false), 'today')).toEqual({ weekday: '今日', date: '12/周三' })
    expect(recordLabels(rec('周二', false, false), 'missed')).toEqual({ weekday: '周二', date: '漏签' })
    expect(recordLabels(rec('周五', false, false), 'future')).toEqual({ weekday: '周五', date: '12/周五' })
  })
})

describe('shelf', () => {
  it('orders books by their last edit, else creation; unreadable times count as 0', () => {
    const books = [
      { id: 1, updateTime: '2026-01-02 10:00:00', createTime: '2025-01-01 00:00:00' },
      { id: 2, updateTime: '', createTime: '2026-03-01 00:00:00' },
      { id: 3, updateTime: 'soon', createTime: 'never' },
      { id: 4, updateTime: '2026-02-01 08:00:00', createTime: '' },
    ]
    expect(byRecentEdit(books).map((b) => b.id)).toEqual([2, 4, 1, 3])
  })

  it('writes words, relative times and the cover title size', () => {
    expect(wordsText(9999)).toBe('9999字')
    expect(wordsText(12345)).toBe('1.2万字')
    const now = Date.parse('2026-06-15T12:00:00')
    expect(relativeTime('2026-06-15 11:59:30', now)).toBe('刚刚')
    expect(relativeTime('2026-06-15 11:15:00', now)).toBe('45分钟前')
    expect(relativeTime('2026-06-15 02:00:00', now)).toBe('10小时前')
    expect(relativeTime('2026-06-01 12:00:00', now)).toBe('14天前')
    expect(relativeTime('2026-03-04 12:00:00', now)).toBe('03/04')
    expect(relativeTime('', now)).toBe('暂无更新')
    expect(relativeTime('later', now)).toBe('暂无更新')
    expect(coverTitleSize('一'.repeat(11))).toBe('normal')
    expect(coverTitleSize('一'.repeat(12))).toBe('small')
    expect(coverTitleSize('𠀀'.repeat(17))).toBe('small') // counted by code points
    expect(coverTitleSize('一'.repeat(18))).toBe('smaller')
  })
})

describe('account dialogs', () => {
  it('names the member state and the expiry', () => {
    expect(memberState({ points: 0 })).toBe('新用户')
    expect(memberState({ points: 10 })).toBe('普通用户')
    expect(memberState({ points: 0, member: { active: true, expireTime: '2099-01-01 00:00:00', level: 1 } })).toBe('会员用户')
    expect(memberState({ points: 50, member: { active: false, expireTime: '2020-05-06 00:00:00', level: 0 } })).toBe('会员已过期')
    expect(memberState({ points: 0, member: { active: false, expireTime: '', level: 0 } })).toBe('新用户')
    expect(expiryLine({ member: { active: true, expireTime: '2099-01-02 10:00:00', level: 1 } })).toBe('到期 2099-01-02')
    expect(expiryLine({ member: { active: false, expireTime: '2020-05-06 00:00:00', level: 0 } })).toBe('已到期 2020-05-06')
    expect(expiryLine({ member: { active: false, expireTime: 'sometime in May', level: 0 } })).toBe('已到期 sometime i')
    expect(expiryLine({ member: null })).toBe('')
  })

  it('shows points, prices, amounts and times', () => {
    expect(pointsText(999)).toBe('999')
    expect(pointsText(1500)).toBe('1,500')
    expect(pointsText('x')).toBe('0')
    expect(pointsText(undefined)).toBe('0')
    expect(priceText(6)).toBe('6.00')
    expect(priceText('abc')).toBe('0.00')
    expect(amountText(-20)).toBe('-20')
    expect(amountText(1500)).toBe('+1,500')
    expect(amountText(0)).toBe('0')
    expect(billTime('2026-03-04 05:06:07')).toBe('2026-03-04 05:06')
    expect(billTime('yesterday')).toBe('yesterday')
    expect(billTime(null)).toBe('-')
  })

  it('labels badges and their values', () => {
    const b = badge('word_count', 100000)
    expect(unlockLabel(b)).toBe('累计字数')
    expect(badgeValue(100000, b.unlockType)).toBe('100000字')
    expect(badgeValue(2345.5, b.unlockType)).toBe('2345.5字')
    expect(badgeValue(1.23456, 'custom')).toBe('1.23')
    expect(unlockLabel(badge('sign_in_streak', 7))).toBe('连续签到')
    expect(unlockLabel(badge('mystery', 1))).toBe('自定义')
    expect(unlockLabel({ unlockType: 'custom', unlockTypeLabel: '活动' })).toBe('活动')
    expect(badgeState({ achieved: false, achievedTime: null })).toBe('未解锁')
    expect(badgeState({ achieved: true, achievedTime: null })).toBe('已解锁')
    expect(badgeState({ achieved: true, achievedTime: '2026-02-03 04:05:06' })).toBe('已于 2026-02-03 解锁')
  })
})
