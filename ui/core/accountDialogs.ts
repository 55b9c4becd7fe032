// The header opens the account dialogs (profile, points record, badges, membership) through this
// registry; the account pages register their dialogs when they are loaded.
import { ElMessage } from 'element-plus'

export type AccountDialog = 'profile' | 'points' | 'badges' | 'recharge'

const NAMES: Record<AccountDialog, string> = {
  profile: '个人资料',
  points: '积分记录',
  badges: '成就徽章',
  recharge: '会员充值',
}

const openers = new Map<AccountDialog, () => void>()

export function registerAccountDialog(name: AccountDialog, open: () => void): () => void {
  openers.set(name, open)
  return () => {
    if (openers.get(name) === open) openers.delete(name)
  }
}

/** Opens the dialog; says so plainly when that part of the program is not available yet. */
export function openAccountDialog(name: AccountDialog): boolean {
  const open = openers.get(name)
  if (!open) {
    ElMessage.info(`${NAMES[name]}暂未开放`)
    return false
  }
  open()
  return true
}
