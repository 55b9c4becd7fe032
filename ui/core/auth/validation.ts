// The checks the sign-in dialog runs before it sends anything; each answers the warning to show.

export interface AuthSettings {
  passwordLoginEnabled: boolean
  inviteRegisterEnabled: boolean
  inviteRegisterRequired: boolean
  passwordMinLength: number
  wxWebLoginEnabled: boolean
  qqWebLoginEnabled: boolean
}

export const DEFAULT_AUTH_SETTINGS: AuthSettings = {
  passwordLoginEnabled: true,
  inviteRegisterEnabled: true,
  inviteRegisterRequired: true,
  passwordMinLength: 8,
  wxWebLoginEnabled: false,
  qqWebLoginEnabled: false,
}

export function passwordSignInProblem(form: { phone: string; password: string }, settings: AuthSettings): string | null {
  if (!settings.passwordLoginEnabled) return '密码登录暂未开放'
  if (!form.phone.trim()) return '请输入手机号'
  if (!form.password) return '请输入密码'
  return null
}

export function registrationProblem(
  form: { phone: string; password: string; confirm: string; inviteCode: string },
  settings: AuthSettings,
): string | null {
  if (!settings.inviteRegisterEnabled) return '注册暂未开放'
  if (!form.phone.trim()) return '请输入手机号'
  if (!form.password) return '请输入密码'
  if (form.password.length < settings.passwordMinLength) return `密码至少${settings.passwordMinLength}位`
  if (form.password !== form.confirm) return '两次输入的密码不一致'
  if (settings.inviteRegisterRequired && !form.inviteCode.trim()) return '请输入邀请码'
  return null
}

export type AuthTab = 'password' | 'register'

/** Keeps the active tab on one that is switched on, when the other one is. */
export function chooseTab(active: AuthTab, settings: AuthSettings): AuthTab {
  if (active === 'password' && !settings.passwordLoginEnabled && settings.inviteRegisterEnabled) return 'register'
  if (active === 'register' && !settings.inviteRegisterEnabled && settings.passwordLoginEnabled) return 'password'
  return active
}
