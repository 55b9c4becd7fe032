// World settings and their groups.
import { request, type RequestOptions } from '../request'

type Body = Record<string, unknown>

export const worldSettingTree = (params: Body, options?: RequestOptions) =>
  request.get('/writing/world_setting/worldSettingTree', params, options)
export const worldSettingAdd = (data: Body) => request.post('/writing/world_setting/worldSettingAdd', data)
export const worldSettingUpdate = (data: Body) => request.post('/writing/world_setting/worldSettingUpdate', data)
export const worldSettingDelete = (data: Body) => request.post('/writing/world_setting/worldSettingDelete', data)
export const worldSettingGroupAdd = (data: Body) =>
  request.post('/writing/world_setting_group/worldSettingGroupAdd', data)
export const worldSettingGroupUpdate = (data: Body) =>
  request.post('/writing/world_setting_group/worldSettingGroupUpdate', data)
export const worldSettingGroupDelete = (data: Body) =>
  request.post('/writing/world_setting_group/worldSettingGroupDelete', data)
