// Sign-in, tokens and the profile.
import { request, type Envelope, type RequestOptions } from '../request'
import type { UserProfile } from './types'

export type LoginPlatform = 'desktop' | 'web'

export interface SignInReply {
  token?: unknown
  refreshToken?: unknown
  taskReward?: { rewardPoints?: number } | null
}

export interface AuthUrlReply {
  state?: unknown
  url?: unknown
}

export const loginPassword = (data: { phone: string; password: string; loginPlatform: LoginPlatform }) =>
  request.post<Envelope<SignInReply>>('/user/login/password', data, { loading: true })
export const loginRegister = (data: {
  phone: string
  password: string
  inviteCode?: string
  loginPlatform: LoginPlatform
}) => request.post<Envelope<SignInReply>>('/user/login/register', data, { loading: true })
export const wxWebAuthUrl = () => request.get<Envelope<AuthUrlReply>>('/user/login/wxWebAuthUrl', undefined, { loading: false })
export const wxWebLogin = (params: { code: string; state: string; loginPlatform: LoginPlatform }) =>
  request.get<Envelope<SignInReply>>('/user/login/wxWebLogin', params, { loading: true })
export const qqWebAuthUrl = () => request.get<Envelope<AuthUrlReply>>('/user/login/qqWebAuthUrl', undefined, { loading: false })
export const qqWebLogin = (params: { code: string; state: string; loginPlatform: LoginPlatform }) =>
  request.get<Envelope<SignInReply>>('/user/login/qqWebLogin', params, { loading: true })
export const userInfoPerson = (options?: RequestOptions) =>
  request.get<Envelope<UserProfile>>('/user/info/person', undefined, options)
export const refreshToken = (data: { refreshToken: string }) =>
  request.post<Envelope<SignInReply>>('/user/login/refreshToken', data, { loading: false, cancel: false, silentError: true })
