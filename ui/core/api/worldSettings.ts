// World settings and their groups.
import { request, type Envelope, type RequestOptions } from '../request'
import type { WorldSettingGroupNode } from './types'

type Body = Record<string, unknown>
const quiet: RequestOptions = { loading: false, cancel: false }

export const worldSettingTree = (params: Body, options?: RequestOptions) =>
  request.get<Envelope<WorldSettingGroupNode[]>>('/writing/world_setting/worldSettingTree', params, { ...quiet, ...options })
export const worldSettingAdd = (data: Body) =>
  request.post<Envelope<{ id: number }>>('/writing/world_setting/worldSettingAdd', data, quiet)
export const worldSettingUpdate = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<null>>('/writing/world_setting/worldSettingUpdate', data, { ...quiet, ...options })
export const worldSettingDelete = (data: Body) =>
  request.post<Envelope<null>>('/writing/world_setting/worldSettingDelete', data, quiet)
export const worldSettingGroupAdd = (data: Body) =>
  request.post<Envelope<{ id: number }>>('/writing/world_setting_group/worldSettingGroupAdd', data, quiet)
export const worldSettingGroupUpdate = (data: Body) =>
  request.post<Envelope<null>>('/writing/world_setting_group/worldSettingGroupUpdate', data, quiet)
export const worldSettingGroupDelete = (data: Body) =>
  request.post<Envelope<null>>('/writing/world_setting_group/worldSettingGroupDelete', data, quiet)
