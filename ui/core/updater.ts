// The update flow of every window: the check against the host's updater, the download with its
// progress, and the release notes shown once after the new version starts. The dialog that shows
// it belongs to the shell (shell/update); this module only reports states.
import { createChannel, invoke, isDesktop } from './desktop'
import { toast } from './notify'

export type UpdatePhase = 'checking' | 'downloading' | 'installing' | 'installed' | 'error'

/** What the host found: the running version, the offered one, its date and notes, the manifest. */
export interface UpdateInfo {
  currentVersion: string
  version: string
  date?: string
  body?: string
  rawJson?: Record<string, unknown>
}

export interface UpdateProgress {
  downloaded: number
  total?: number
  /** Whole percent; absent while the size is not known. */
  percent?: number
}

export interface UpdateState {
  phase: UpdatePhase
  message: string
  info?: UpdateInfo
  progress?: UpdateProgress
  error?: string
}

export interface UpdateResult {
  enabled: boolean
  updated: boolean
  message: string
}

export interface PendingNotes {
  currentVersion: string
  version: string
  date?: string
  body?: string
  shown: boolean
  installedAt: string
}

export const UPDATE_NOTES_KEY = 'mz-desktop-update-notes'

export const UPDATE_TEXT = {
  desktopOnly: '更新功能仅桌面端支持',
  checking: '正在检查新版本...',
  upToDate: '当前已是最新版本',
  found: '发现新版本，正在下载更新包...',
  downloading: '正在下载更新包...',
  installing: '下载完成，正在安装更新...',
  installed: '更新已安装，请重启应用后继续使用。',
  failed: '检查更新失败',
  notesShown: '已完成版本更新。',
} as const

/** Progress events of the host's download, as its channel delivers them. */
export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown }

/** What the flow needs from the host; tests hand in their own. */
export interface UpdaterHost {
  desktop(): boolean
  check(): Promise<(UpdateInfo & { rid: number }) | null>
  downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>
  version(): Promise<string>
  storage(): Storage | undefined
  now(): Date
  toast: { info(message: string): void; error(message: string): void }
}

export const desktopUpdaterHost: UpdaterHost = {
  desktop: isDesktop,
  check: () => invoke<(UpdateInfo & { rid: number }) | null>('plugin:updater|check'),
  async downloadAndInstall(rid, onEvent) {
    const channel = createChannel<DownloadEvent>(onEvent)
    try {
      await invoke('plugin:updater|download_and_install', { rid, onEvent: channel.id })
    } finally {
      channel.close()
    }
  },
  version: () => invoke<string>('plugin:app|version'),
  storage: () => (typeof localStorage === 'undefined' ? undefined : localStorage),
  now: () => new Date(),
  toast,
}

function errorText(err: unknown): string {
  if (typeof err === 'string' && err.trim()) return err
  if (err instanceof Error && err.message) return err.message
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    const m = (err as { message: string }).message
    if (m) return m
  }
  return UPDATE_TEXT.failed
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined
}

/** The information the dialog shows: date and notes from the host, else from the manifest. */
export function updateInfoFrom(raw: UpdateInfo): UpdateInfo {
  const manifest = raw.rawJson && typeof raw.rawJson === 'object' ? raw.rawJson : undefined
  return {
    currentVersion: String(raw.currentVersion ?? ''),
    version: String(raw.version ?? ''),
    date: text(raw.date) || text(manifest?.pub_date),
    body: text(raw.body) || text(manifest?.notes),
    rawJson: manifest,
  }
}

/** Turns the host's download events into progress reports. */
export class ProgressTracker {
  private downloaded = 0
  private total: number | undefined

  /** Where the download ended: the installed dialog keeps showing its size. */
  final(): UpdateProgress {
    return { downloaded: this.downloaded, total: this.total, percent: 100 }
  }

  next(event: DownloadEvent, info: UpdateInfo): UpdateState {
    if (event.event === 'Started') {
      this.downloaded = 0
      const length = event.data?.contentLength
      this.total = typeof length === 'number' && length > 0 ? length : undefined
      return this.report('downloading', info, this.total !== undefined ? 0 : undefined)
    }
    if (event.event === 'Progress') {
      const chunk = Number(event.data?.chunkLength ?? 0)
      if (Number.isFinite(chunk) && chunk > 0) this.downloaded += chunk
      // 100 is kept for the end of the download.
      const percent = this.total ? Math.min(99, Math.floor((this.downloaded * 100) / this.total)) : undefined
      return this.report('downloading', info, percent)
    }
    if (this.total !== undefined) this.downloaded = this.total
    return this.report('installing', info, 100)
  }

  private report(phase: 'downloading' | 'installing', info: UpdateInfo, percent: number | undefined): UpdateState {
    return {
      phase,
      message: phase === 'installing' ? UPDATE_TEXT.installing : UPDATE_TEXT.downloading,
      info,
      progress: { downloaded: this.downloaded, total: this.total, percent },
    }
  }
}

export interface UpdateCheckOptions {
  silent?: boolean
  onState?: (state: UpdateState) => void
  host?: UpdaterHost
}

let running: Promise<UpdateResult> | null = null

/**
 * Checks for a newer version and, when there is one, downloads and installs it, reporting each
 * step. One check at a time per window: a second call while one runs gets the running one's result.
 */
export function runUpdateCheck(options: UpdateCheckOptions = {}): Promise<UpdateResult> {
  if (running) return running
  running = doCheck(options).finally(() => {
    running = null
  })
  return running
}

async function doCheck({ silent = false, onState = () => {}, host = desktopUpdaterHost }: UpdateCheckOptions): Promise<UpdateResult> {
  if (!host.desktop()) return { enabled: false, updated: false, message: UPDATE_TEXT.desktopOnly }
  let info: UpdateInfo | undefined
  try {
    onState({ phase: 'checking', message: UPDATE_TEXT.checking })
    const found = await host.check()
    if (!found) {
      if (!silent) host.toast.info(UPDATE_TEXT.upToDate)
      return { enabled: true, updated: false, message: UPDATE_TEXT.upToDate }
    }
    const current = updateInfoFrom(found)
    info = current
    storePendingNotes(host, current)
    onState({ phase: 'downloading', message: UPDATE_TEXT.found, info: current, progress: { downloaded: 0 } })
    const tracker = new ProgressTracker()
    await host.downloadAndInstall(found.rid, (event) => onState(tracker.next(event, current)))
    onState({
      phase: 'installed',
      message: UPDATE_TEXT.installed,
      info: current,
      progress: tracker.final(),
    })
    return { enabled: true, updated: true, message: `已安装新版本 ${current.version}，重启后生效` }
  } catch (err) {
    const message = errorText(err)
    onState({ phase: 'error', message, info, error: message })
    if (!silent) host.toast.error(message)
    return { enabled: true, updated: false, message }
  }
}

function storePendingNotes(host: UpdaterHost, info: UpdateInfo): void {
  const record: PendingNotes = {
    currentVersion: info.currentVersion,
    version: info.version,
    date: info.date,
    body: info.body,
    shown: false,
    installedAt: host.now().toISOString(),
  }
  try {
    host.storage()?.setItem(UPDATE_NOTES_KEY, JSON.stringify(record))
  } catch (err) {
    console.warn('[update] storing the release notes failed', err)
  }
}

/**
 * The release notes of the version that has just started for the first time, once: the record is
 * marked shown before it is handed back. A record for a version not yet running is kept; a damaged
 * one is removed.
 */
export async function checkPendingNotes(host: UpdaterHost = desktopUpdaterHost): Promise<UpdateInfo | null> {
  if (!host.desktop()) return null
  try {
    const storage = host.storage()
    const raw = storage?.getItem(UPDATE_NOTES_KEY)
    if (!storage || raw == null) return null
    let record: Partial<PendingNotes>
    try {
      record = JSON.parse(raw) as Partial<PendingNotes>
    } catch {
      storage.removeItem(UPDATE_NOTES_KEY)
      return null
    }
    if (!record || typeof record !== 'object' || record.shown === true) return null
    const running = await host.version()
    if (running !== record.version) return null
    storage.setItem(UPDATE_NOTES_KEY, JSON.stringify({ ...record, shown: true }))
    return {
      currentVersion: String(record.currentVersion ?? ''),
      version: String(record.version ?? ''),
      date: text(record.date),
      body: text(record.body),
    }
  } catch (err) {
    console.warn('[update] reading the release notes failed', err)
    return null
  }
}

/** Starts the program again (after an installed update); the host runs the exit steps first. */
export async function restartApp(): Promise<void> {
  await invoke('restart_app')
}
