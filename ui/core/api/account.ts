// The account: profile, wallet (balance, points record, packages, orders), daily check-in and
// badges. Callers show failures with their own fallback texts (no loading mask, no automatic toast).
import { request, type Envelope, type RequestOptions } from '../request'
import type { Page } from './types'

const quiet = { loading: false, silentError: true } satisfies RequestOptions

export type AccountProfile = {
  id?: number
  avatar: string
  nickname: string
  gender: number
  phone: string
  description: string
  points?: number
  level?: number
  memberExpireTime?: string
}

export type WalletInfo = {
  points: number
  member?: { active: boolean; expireTime: string; level: number } | null
}

export type WalletPackage = {
  id: number | string
  type: number
  title: string
  tag: string
  points: number
  price: number
  originalPrice: number
  memberDays: number
  description: string
}

export type BillEntry = { id: number; description: string; amount: number; balance: number; createTime: string }

export type CheckInRecord = { date: string; weekday: string; today: boolean; signed: boolean; points: number }
export type CheckInSummary = { rewardPoints: number; streak: number; signedIn: boolean; records: CheckInRecord[] }

export type Badge = {
  id: number | string
  name: string
  description: string
  achieved: boolean
  achievedTime: string | null
  unlockType: string
  unlockTypeLabel?: string
  conditionValue: number
  progress: number
}

export type OrderCreated = { orderSn: string; payChannel: string; payUrl: string }
export type OrderStatus = { orderSn: string; status: 'pending' | 'approved' | 'declined' | 'paid' }

export const personInfo = () => request.get<Envelope<AccountProfile>>('/user/info/person', undefined, quiet)
export const updatePerson = (data: { avatar: string; nickname: string; gender: number; description: string }) =>
  request.post<Envelope<AccountProfile>>('/user/info/updatePerson', data, quiet)
export const walletInfo = () => request.get<Envelope<WalletInfo>>('/user/wallet/info', undefined, quiet)
export const walletBillPage = (params: { page: number; size: number }) =>
  request.get<Envelope<Page<BillEntry>>>('/user/wallet/bill/page', params, quiet)
export const walletProducts = () => request.get<Envelope<WalletPackage[]>>('/user/wallet/product/list', undefined, quiet)
export const walletOrderCreate = (data: { packageId: number | string; payChannel: string }) =>
  request.post<Envelope<OrderCreated>>('/user/wallet/order/create', data, { loading: false })
export const walletOrderStatus = (params: { orderSn: string }) =>
  request.get<Envelope<OrderStatus>>('/user/wallet/order/status', params, { ...quiet, cancel: false })
export const walletOrderPaid = (data: { orderSn: string; payChannel: string }) =>
  request.post<Envelope<OrderStatus>>('/user/wallet/order/paid', data, { loading: false })
export const signInSummary = () => request.get<Envelope<CheckInSummary>>('/user/signIn/summary', undefined, quiet)
export const signInCheckIn = () => request.post<Envelope<CheckInSummary>>('/user/signIn/checkIn', {}, quiet)
export const badgeList = () => request.get<Envelope<Badge[]>>('/user/badge/list', undefined, quiet)
