// Plain-file backups of chapters: which chapters are due, the book / volume / chapter names of the
// folder layout, and the host commands that write and prune the files. Backups exist only in the
// desktop host; elsewhere every run reports "not supported" and writes nothing.
import { invoke as desktopInvoke, isDesktop as desktopCheck } from '@/core/desktop'
import type { RequestOptions } from '@/core/request'
import { emitWindowEventTo, onWindowEvent } from '@/core/windowEvents'
import { getChapterStore } from './chapterStore'
import type { ChapterRecord, ChapterStore, LocalWritingSettings } from './types'

export const SNAPSHOT_TIMEOUT_MS = 1200
export const DEFAULT_VOLUME_TITLE = '默认分卷'
const DEFAULT_RETENTION = 20

export interface BackupFailure {
  chapterId: number
  title: string
  message: string
}

export interface BackupWritten {
  chapterId: number
  title: string
  dirPath: string
  txtPath: string
  jsonPath: string
}

export interface BackupRunResult {
  supported: boolean
  skipped: boolean
  backupDir: string
  total: number
  success: number
  failed: BackupFailure[]
  results: BackupWritten[]
  lastBackupAt?: number
}

export interface ExitBackupResult {
  ok: boolean
  snapshotOk: boolean
  run?: BackupRunResult
  failed: BackupFailure[]
}

interface ChapterName {
  volumeId: string
  volumeTitle: string
  chapterTitle: string
}

export interface BookNames {
  bookTitle: string
  chapters: Map<string, ChapterName>
}

/** The service calls a run makes for book names. */
export interface BackupNamesApi {
  bookDetail(params: { id: string }, options: RequestOptions): Promise<unknown>
  volumeTree(params: { bookId: number }, options: RequestOptions): Promise<unknown>
}

export interface BackupServiceDeps {
  store?: () => ChapterStore
  isDesktop?: () => boolean
  invoke?: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>
  api?: BackupNamesApi
  now?: () => number
  /** Author key used by backupCurrentBook when none is given. */
  authorKey?: () => string
  /** Where the snapshot handshake's events travel (the page's window). */
  eventTarget?: () => EventTarget | undefined
}

const QUIET: RequestOptions = { loading: false, cancel: false, silentError: true }

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0')
}

/** "YYYYMMDD-HHmmss-v<version>" with the time in local time; the version is at least 1. */
export function backupFileStem(time: number, localVersion: unknown): string {
  const d = new Date(time)
  const stamp =
    `${pad(d.getFullYear(), 4)}${pad(d.getMonth() + 1)}${pad(d.getDate())}` +
    `-${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`
  const v = Math.max(1, Math.trunc(Number(localVersion)) || 0)
  return `${stamp}-v${v}`
}

type Fields = Record<string, unknown>

function isFields(value: unknown): value is Fields {
  return !!value && typeof value === 'object'
}

function firstText(obj: unknown, keys: string[]): string {
  if (!isFields(obj)) return ''
  for (const key of keys) {
    const v = obj[key]
    if (typeof v === 'string' && v.trim() !== '') return v
    if (typeof v === 'number' && Number.isFinite(v)) return String(v)
  }
  return ''
}

function firstList(obj: unknown, keys: string[]): unknown[] {
  if (Array.isArray(obj)) return obj
  if (!isFields(obj)) return []
  for (const key of keys) {
    const list = obj[key]
    if (Array.isArray(list)) return list
  }
  return []
}

function idText(v: unknown): string {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v)
  if (typeof v === 'string' && v.trim() !== '') return v.trim()
  return ''
}

const NAME_KEYS = ['title', 'name', 'chapterTitle', 'volumeTitle']

/**
 * Reads the book title and the chapter map from the two service replies. Names are only for the
 * backup folders, so the reading is lenient: a missing or odd field falls back to a made-up name.
 */
export function parseBookNames(bookId: string, detail: unknown, tree: unknown): BookNames {
  const data = isFields(detail) ? detail.data : undefined
  const bookTitle = firstText(data, ['title']) || firstText(data, ['bookName']) || fallbackBookTitle(bookId)
  const chapters = new Map<string, ChapterName>()
  for (const volume of firstList(isFields(tree) ? tree.data : undefined, ['list', 'children', 'tree'])) {
    if (!isFields(volume)) continue
    const volumeId = idText(volume.id) || idText(volume.volumeId) || '0'
    const volumeTitle = firstText(volume, NAME_KEYS) || DEFAULT_VOLUME_TITLE
    for (const chapter of firstList(volume, ['children', 'chapters', 'chapterList', 'nodes'])) {
      if (!isFields(chapter)) continue
      const id = idText(chapter.id) || idText(chapter.chapterId)
      if (!id || Number(id) === 0) continue
      chapters.set(String(Number(id) || id), {
        volumeId,
        volumeTitle,
        chapterTitle: firstText(chapter, NAME_KEYS) || `章节_${id}`,
      })
    }
  }
  return { bookTitle, chapters }
}

export function fallbackBookTitle(bookId: string): string {
  return `作品_${bookId}`
}

function errorText(err: unknown): string {
  if (err instanceof Error && err.message) return err.message
  if (err && typeof err === 'object') {
    const m = (err as Fields).message ?? (err as Fields).msg
    if (typeof m === 'string' && m) return m
  }
  if (typeof err === 'string' && err) return err
  return '备份失败'
}

function chapterKey(id: unknown): string {
  const n = Number(id)
  return Number.isFinite(n) ? String(n) : String(id)
}

async function defaultApi(): Promise<BackupNamesApi> {
  const [books, volumes] = await Promise.all([import('@/core/api/books'), import('@/core/api/volumes')])
  return {
    bookDetail: (params, options) => books.bookDetail(params, options),
    volumeTree: (params, options) => volumes.volumeTree(params, options),
  }
}

async function defaultAuthorKey(): Promise<string> {
  const { currentAuthorKey } = await import('./session')
  return currentAuthorKey()
}

export class BackupService {
  private readonly deps: BackupServiceDeps

  constructor(deps: BackupServiceDeps = {}) {
    this.deps = deps
  }

  private store(): ChapterStore {
    return (this.deps.store ?? getChapterStore)()
  }

  private now(): number {
    return (this.deps.now ?? Date.now)()
  }

  private invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return (this.deps.invoke ?? desktopInvoke)<T>(cmd, args)
  }

  isSupported(): boolean {
    return (this.deps.isDesktop ?? desktopCheck)()
  }

  async getDefaultBackupDir(): Promise<string> {
    if (!this.isSupported()) return ''
    const dir = await this.invoke<unknown>('get_default_backup_dir')
    return typeof dir === 'string' ? dir : ''
  }

  async openBackupDir(dir: string): Promise<boolean> {
    if (!this.isSupported()) return false
    const target = (dir ?? '').trim() ? dir : await this.getDefaultBackupDir()
    await this.invoke('open_backup_dir', { path: target })
    return true
  }

  async chooseBackupDir(current: string): Promise<string> {
    if (!this.isSupported()) return ''
    const start = (current ?? '').trim() ? current : await this.getDefaultBackupDir()
    const chosen = await this.invoke<unknown>('plugin:dialog|open', {
      title: '选择备份目录',
      directory: true,
      multiple: false,
      recursive: true,
      canCreateDirectories: true,
      defaultPath: start || undefined,
    })
    if (Array.isArray(chosen)) return typeof chosen[0] === 'string' ? chosen[0] : ''
    return typeof chosen === 'string' ? chosen : ''
  }

  /** The writing settings; an empty folder becomes the host's default folder and is stored. */
  async getSettings(): Promise<LocalWritingSettings> {
    const store = this.store()
    const settings = await store.getLocalWritingSettings()
    if (settings.backupDir.trim() || !this.isSupported()) return settings
    const dir = await this.getDefaultBackupDir()
    if (!dir) return settings
    return store.setLocalWritingSettings({ backupDir: dir })
  }

  async saveSettings(settings: Partial<LocalWritingSettings>): Promise<LocalWritingSettings> {
    return this.store().setLocalWritingSettings(settings)
  }

  async backupCurrentBook(bookId: string | number, authorKey?: string): Promise<BackupRunResult> {
    const key = authorKey ?? (this.deps.authorKey ? this.deps.authorKey() : await defaultAuthorKey())
    return this.run(key, bookId)
  }

  async backupAllPendingBooks(): Promise<BackupRunResult> {
    return this.run(undefined, undefined)
  }

  /** Asks the open editor to save its chapter locally; success when nobody answers in time. */
  snapshotActiveWritingEditor(timeout = SNAPSHOT_TIMEOUT_MS): Promise<boolean> {
    const target = this.deps.eventTarget ? this.deps.eventTarget() : typeof window === 'undefined' ? undefined : window
    if (!target) return Promise.resolve(true)
    return new Promise<boolean>((resolve) => {
      let settled = false
      const finish = (ok: boolean) => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        stopListening()
        resolve(ok)
      }
      // At the limit the editor's answer counts if it came; none means done.
      const timer = setTimeout(() => finish(answer ?? true), timeout)
      // Work other parts of the page hold the close for (the side panels' pending saves): waited
      // for beside the editor's answer, within the same time limit.
      const held: Promise<unknown>[] = []
      let answer: boolean | null = null
      // Until the request has reached every listener, and then while held work runs.
      let holding = true
      const settle = () => {
        if (answer !== null && !holding) finish(answer)
      }
      // Only an explicit failure counts: an answer without a payload means the editor is done.
      const stopListening = onWindowEvent(
        'mz-writing-local-snapshot-done',
        (detail) => {
          answer = !(detail && typeof detail === 'object' && detail.success === false)
          settle()
        },
        target,
      )
      emitWindowEventTo(target, 'mz-writing-local-snapshot-request', { hold: (work) => void held.push(work) })
      void Promise.allSettled(held).then(() => {
        holding = false
        settle()
      })
    })
  }

  async backupBeforeExit(): Promise<ExitBackupResult> {
    const snapshotOk = await this.snapshotActiveWritingEditor()
    if (!snapshotOk) {
      return {
        ok: false,
        snapshotOk,
        failed: [{ chapterId: 0, title: '当前章节', message: '关闭前保存当前章节到本地失败' }],
      }
    }
    const run = await this.backupAllPendingBooks()
    return { ok: run.failed.length === 0, snapshotOk, run, failed: run.failed }
  }

  private async loadBookNames(bookId: string): Promise<BookNames> {
    try {
      const api = this.deps.api ?? (await defaultApi())
      const numeric = Number(bookId)
      const [detail, tree] = await Promise.all([
        api.bookDetail({ id: String(bookId) }, { ...QUIET }),
        api.volumeTree({ bookId: Number.isFinite(numeric) ? numeric : 0 }, { ...QUIET }),
      ])
      return parseBookNames(bookId, detail, tree)
    } catch {
      return { bookTitle: fallbackBookTitle(bookId), chapters: new Map() }
    }
  }

  private async run(authorKey: string | undefined, bookId: string | number | undefined): Promise<BackupRunResult> {
    if (!this.isSupported()) {
      return { supported: false, skipped: true, backupDir: '', total: 0, success: 0, failed: [], results: [] }
    }
    const store = this.store()
    const settings = await this.getSettings()
    const backupDir = settings.backupDir.trim() ? settings.backupDir : await this.getDefaultBackupDir()
    const base: BackupRunResult = {
      supported: true,
      skipped: false,
      backupDir,
      total: 0,
      success: 0,
      failed: [],
      results: [],
      lastBackupAt: settings.lastBackupAt,
    }
    if (!settings.backupEnabled) return { ...base, skipped: true }

    const due = await store.listLocalChaptersForBackup(authorKey, bookId)
    base.total = due.length
    if (due.length === 0) return base

    const runTime = this.now()
    const retention = settings.backupRetention || DEFAULT_RETENTION
    const names = new Map<string, Promise<BookNames>>()
    for (const record of due) {
      await this.backupOne(record, bookId, runTime, backupDir, retention, names, base)
    }

    if (base.success > 0) {
      base.lastBackupAt = this.now()
      await store.setLocalWritingSettings({ backupDir, backupRetention: settings.backupRetention, lastBackupAt: base.lastBackupAt })
    }
    return base
  }

  private async backupOne(
    record: ChapterRecord,
    runBookId: string | number | undefined,
    runTime: number,
    backupDir: string,
    retention: number,
    names: Map<string, Promise<BookNames>>,
    out: BackupRunResult,
  ): Promise<void> {
    const chapterId = Number(record.chapterId) || 0
    try {
      const bookId = idText(record.bookId) || idText(runBookId) || '0'
      let book = names.get(bookId)
      if (!book) {
        book = this.loadBookNames(bookId)
        names.set(bookId, book)
      }
      const { bookTitle, chapters } = await book
      const mapped = chapters.get(chapterKey(record.chapterId))
      const recordTitle = typeof record.title === 'string' && record.title.trim() ? record.title : ''
      const written = await this.invoke<{ dirPath: string; txtPath: string; jsonPath: string }>('write_chapter_backup', {
        payload: {
          backupDir,
          bookId,
          bookTitle,
          volumeId: mapped?.volumeId ?? '0',
          volumeTitle: mapped?.volumeTitle ?? DEFAULT_VOLUME_TITLE,
          chapterId,
          chapterTitle: mapped?.chapterTitle || recordTitle || `章节_${chapterId}`,
          textContent: typeof record.textContent === 'string' ? record.textContent : '',
          contentJson: record.contentJson ?? null,
          localVersion: Number(record.localVersion) || 0,
          remoteVersion: Number(record.remoteVersion) || 0,
          updatedAt: Number(record.updatedAt) || runTime,
          backupAt: runTime,
          fileStem: backupFileStem(runTime, record.localVersion),
        },
      })
      if (!written || typeof written.dirPath !== 'string' || !written.dirPath) {
        throw new Error('备份失败')
      }
      await this.invoke('prune_chapter_backups', { chapterDir: written.dirPath, retention })
      await this.store().markChapterBackedUp(record.userId, bookId, record.chapterId, runTime)
      out.success += 1
      out.results.push({
        chapterId,
        title: recordTitle,
        dirPath: written.dirPath,
        txtPath: written.txtPath,
        jsonPath: written.jsonPath,
      })
    } catch (err) {
      out.failed.push({ chapterId, title: typeof record.title === 'string' ? record.title : '', message: errorText(err) })
    }
  }
}

let shared: BackupService | null = null

/** The page's one backup service, created on first use. */
export function getBackupService(): BackupService {
  if (!shared) shared = new BackupService()
  return shared
}

export interface ExitGuardDeps {
  service?: BackupService
  ask?: (message: string) => Promise<boolean>
  onCloseRequested?: (handler: () => void | Promise<void>) => Promise<() => void>
  getAllWindows?: () => Promise<string[]>
  destroyWindow?: (label?: string) => Promise<void>
  label?: string
}

async function askYesNo(message: string): Promise<boolean> {
  const answer = await desktopInvoke<unknown>('plugin:dialog|message', {
    title: '本地备份失败',
    message,
    kind: 'warning',
    buttons: 'YesNo',
  })
  return answer === true
}

/**
 * Closing the main window backs up first. A failed backup asks whether to quit anyway; "No"
 * keeps the program open. Returns the function that removes the guard.
 */
export async function installExitBackup(deps: ExitGuardDeps = {}): Promise<() => void> {
  const desktop = await import('@/core/desktop')
  const service = deps.service ?? getBackupService()
  const ask = deps.ask ?? askYesNo
  const windows = deps.getAllWindows ?? desktop.getAllWindows
  const destroy = deps.destroyWindow ?? desktop.destroyWindow
  const label = deps.label ?? 'main'
  let exiting = false
  let checking = false

  const handler = async () => {
    if (exiting || checking) return
    checking = true
    try {
      let question = ''
      try {
        const result = await service.backupBeforeExit()
        if (!result.ok) question = `本地备份失败：${result.failed[0]?.message || '本地备份失败'}。是否仍然退出？`
      } catch (err) {
        console.error('[backup] exit backup failed', err)
        question = '关闭前备份失败，是否仍然退出？'
      }
      let quit = true
      if (question) {
        try {
          quit = await ask(question)
        } catch (err) {
          // Without a way to ask, the author's close wins.
          console.error('[backup] could not ask before quitting', err)
        }
      }
      if (!quit) return
      exiting = true
      let others: string[] = []
      try {
        others = (await windows()).filter((l) => l !== label)
      } catch (err) {
        console.warn('[backup] listing windows failed', err)
      }
      for (const other of others) {
        try {
          await destroy(other)
        } catch (err) {
          console.warn('[backup] closing window failed', other, err)
        }
      }
      try {
        await destroy(label)
      } catch (err) {
        // The window is still there: let the next close request try again.
        exiting = false
        throw err
      }
    } finally {
      checking = false
    }
  }
  return (deps.onCloseRequested ?? desktop.onCloseRequested)(handler)
}
