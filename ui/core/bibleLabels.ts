// Words for the story bible's coded fields, shared by its panels and the editor's name highlights.

/** Character roles: 0 主角, 1 配角, 2 反派, 3 路人. */
export const CHARACTER_ROLES = ['主角', '配角', '反派', '路人']
/** World-setting types: 0 地理位置 … 5 其他; an unknown value reads as 其他. */
export const SETTING_TYPES = ['地理位置', '势力宗门', '功法技能', '物品道具', '等级体系', '其他']

export const roleLabel = (role: unknown, fallback = '角色') => CHARACTER_ROLES[Number(role)] ?? fallback
export const settingTypeLabel = (type: unknown) => SETTING_TYPES[Number(type)] ?? '其他'
