// The update dialog's state and texts. The root component (App.vue) owns one per window: it runs
// the silent check and the release-notes check at start, a visible check on the sidebar's event and
// on "重试更新", and restarts the program on "重启应用".
import { reactive } from 'vue'
import {
  checkPendingNotes,
  runUpdateCheck,
  UPDATE_TEXT,
  type UpdateInfo,
  type UpdateResult,
  type UpdateState,
  type UpdaterHost,
} from '@/core/updater'

export interface UpdateDialogState {
  visible: boolean
  /** Showing the release notes of the version that has just started. */
  notesOnly: boolean
  update: UpdateState
}

export function createUpdateDialog(host?: UpdaterHost) {
  const state = reactive<UpdateDialogState>({
    visible: false,
    notesOnly: false,
    update: { phase: 'checking', message: '' },
  })

  function report(next: UpdateState): void {
    // A report without information keeps what the open dialog already shows.
    const keep = state.visible && !state.notesOnly && !next.info ? state.update.info : undefined
    state.update = keep ? { ...next, info: keep } : { ...next }
    const shows =
      next.phase === 'downloading' || next.phase === 'installing' || next.phase === 'installed' || (next.phase === 'error' && !!next.info)
    if (shows) {
      state.visible = true
      state.notesOnly = false
    }
  }

  async function check(silent: boolean): Promise<UpdateResult> {
    const result = await runUpdateCheck({ silent, onState: report, host })
    if (!result.updated && state.update.phase === 'checking') state.visible = false
    return result
  }

  async function showPendingNotes(): Promise<void> {
    const info = await checkPendingNotes(host)
    if (!info) return
    state.update = { phase: 'installed', message: UPDATE_TEXT.notesShown, info }
    state.notesOnly = true
    state.visible = true
  }

  function dismiss(): void {
    state.visible = false
    state.notesOnly = false
  }

  return { state, report, check, showPendingNotes, dismiss }
}

export type UpdateDialogControl = ReturnType<typeof createUpdateDialog>

// ---- texts ---------------------------------------------------------------------------------

export function dialogHeading(s: UpdateDialogState): string {
  return s.notesOnly ? '更新完成' : '客户端更新'
}

export function dialogTitle(s: UpdateDialogState): string {
  const { phase, info } = s.update
  if (s.notesOnly) return `已更新到 ${info?.version || '最新版本'}`
  if (phase === 'installed') return '更新已安装'
  if (phase === 'error') return info ? '更新失败' : '检查更新失败'
  if (phase === 'checking') return '正在检查更新'
  return `发现新版本 ${info?.version ?? ''}`
}

export function dialogSubtitle(s: UpdateDialogState): string {
  const { phase, info } = s.update
  if (s.notesOnly) return '以下是本次版本更新内容。'
  if (phase === 'installed') return '请重启应用后继续使用新版本。'
  if (phase === 'error') return info ? '当前版本需要完成更新后继续使用。' : '暂时无法连接更新服务。'
  if (phase === 'checking') return '正在连接更新服务。'
  return '当前版本需要完成更新后继续使用。'
}

export type DialogButton = { text: string; action: 'dismiss' | 'retry' | 'restart' | null }

export function dialogButton(s: UpdateDialogState): DialogButton {
  const { phase, info } = s.update
  if (s.notesOnly || (phase === 'error' && !info)) return { text: '知道了', action: 'dismiss' }
  if (phase === 'error') return { text: '重试更新', action: 'retry' }
  if (phase === 'installed') return { text: '重启应用', action: 'restart' }
  return { text: phase === 'checking' ? '检查中...' : '更新中...', action: null }
}

export function releaseNotes(info: UpdateInfo | undefined): string {
  return info?.body?.trim() || '本次更新暂无详细说明。'
}

const two = (n: number) => String(n).padStart(2, '0')

/** Local time as "YYYY-MM-DD HH:mm:ss"; a date that does not parse is shown as it came. */
export function formatUpdateDate(date: string | undefined): string {
  if (!date) return ''
  const d = new Date(date)
  if (Number.isNaN(d.getTime())) return date
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

const MB = 1024 * 1024

export function formatSize(bytes: number): string {
  return bytes < MB ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / MB).toFixed(1)} MB`
}

export function sizeLine(s: UpdateDialogState): string {
  const p = s.update.progress
  if (!p) return ''
  return p.total ? `${formatSize(p.downloaded)} / ${formatSize(p.total)}` : `已下载 ${formatSize(p.downloaded)}`
}

/** The bar: filled to the percent, or moving while the percent is not known during a check or download. */
export function progressBar(s: UpdateDialogState): { percent: number; moving: boolean } {
  const { phase, progress } = s.update
  if (progress?.percent !== undefined) return { percent: progress.percent, moving: false }
  return { percent: 0, moving: phase === 'checking' || phase === 'downloading' }
}
