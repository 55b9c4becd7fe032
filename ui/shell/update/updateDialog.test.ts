import { describe, expect, it } from 'vitest'
import type { UpdateDialogState } from './updateDialog'
import {
  createUpdateDialog,
  dialogButton,
  dialogHeading,
  dialogSubtitle,
  dialogTitle,
  formatSize,
  formatUpdateDate,
  progressBar,
  releaseNotes,
  sizeLine,
} from './updateDialog'
import type { UpdateInfo, UpdaterHost } from '@/core/updater'

const info: UpdateInfo = { currentVersion: '0.1.7', version: '0.1.8', body: '修复' }

function texts(s: UpdateDialogState) {
  return [dialogHeading(s), dialogTitle(s), dialogSubtitle(s), dialogButton(s).text]
}

describe('update dialog texts', () => {
  it('per phase and mode', () => {
    const st = (update: UpdateDialogState['update'], notesOnly = false): UpdateDialogState => ({ visible: true, notesOnly, update })
    expect(texts(st({ phase: 'installed', message: '已完成版本更新。', info }, true))).toEqual(['更新完成', '已更新到 0.1.8', '以下是本次版本更新内容。', '知道了'])
    expect(texts(st({ phase: 'installed', message: '', info: { currentVersion: '', version: '' } }, true))[1]).toBe('已更新到 最新版本')
    expect(texts(st({ phase: 'installed', message: '', info }))).toEqual(['客户端更新', '更新已安装', '请重启应用后继续使用新版本。', '重启应用'])
    expect(texts(st({ phase: 'error', message: 'x', info }))).toEqual(['客户端更新', '更新失败', '当前版本需要完成更新后继续使用。', '重试更新'])
    expect(texts(st({ phase: 'error', message: 'x' }))).toEqual(['客户端更新', '检查更新失败', '暂时无法连接更新服务。', '知道了'])
    expect(texts(st({ phase: 'checking', message: '' }))).toEqual(['客户端更新', '正在检查更新', '正在连接更新服务。', '检查中...'])
    expect(texts(st({ phase: 'downloading', message: '', info }))).toEqual(['客户端更新', '发现新版本 0.1.8', '当前版本需要完成更新后继续使用。', '更新中...'])
    expect(dialogButton(st({ phase: 'installing', message: '', info }))).toEqual({ text: '更新中...', action: null })
  })

  it('notes, dates, sizes and the bar', () => {
    expect(releaseNotes({ ...info, body: '  \n ' })).toBe('本次更新暂无详细说明。')
    expect(releaseNotes({ ...info, body: '\n<b>一</b>\n' })).toBe('<b>一</b>')
    expect(formatUpdateDate('2026-01-02T03:04:05')).toBe('2026-01-02 03:04:05')
    expect(formatUpdateDate('下周')).toBe('下周')
    expect(formatSize(1536)).toBe('1.5 KB')
    expect(formatSize(5 * 1024 * 1024 + 512 * 1024)).toBe('5.5 MB')
    const st = (progress: UpdateDialogState['update']['progress'], phase: UpdateDialogState['update']['phase'] = 'downloading'): UpdateDialogState => ({
      visible: true,
      notesOnly: false,
      update: { phase, message: '', info, progress },
    })
    expect(sizeLine(st({ downloaded: 2048, total: 2 * 1024 * 1024 }))).toBe('2.0 KB / 2.0 MB')
    expect(sizeLine(st({ downloaded: 2048 }))).toBe('已下载 2.0 KB')
    expect(progressBar(st({ downloaded: 1, total: 10, percent: 10 }))).toEqual({ percent: 10, moving: false })
    expect(progressBar(st({ downloaded: 1 }))).toEqual({ percent: 0, moving: true })
    expect(progressBar(st({ downloaded: 1 }, 'installing'))).toEqual({ percent: 0, moving: false })
  })
})

function host(over: Partial<UpdaterHost>): UpdaterHost {
  const store = new Map<string, string>()
  return {
    desktop: () => true,
    check: async () => null,
    downloadAndInstall: async () => {},
    version: async () => '0.1.7',
    storage: () => ({ getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) }) as unknown as Storage,
    now: () => new Date(),
    toast: { info: () => {}, error: () => {} },
    ...over,
  }
}

describe('dialog control', () => {
  it('a check that finds nothing or fails before an update never shows the dialog', async () => {
    for (const check of [async () => null, async () => Promise.reject('无法连接更新服务')]) {
      const d = createUpdateDialog(host({ check }))
      await d.check(false)
      expect(d.state.visible).toBe(false)
    }
  })

  it('an update shows the dialog through to the restart button, and a failure after it keeps it open', async () => {
    const found = { rid: 1, ...info }
    const ok = createUpdateDialog(host({ check: async () => found, downloadAndInstall: async (_r, on) => on({ event: 'Finished' }) }))
    await ok.check(true)
    expect(ok.state.visible).toBe(true)
    expect(ok.state.update.phase).toBe('installed')
    expect(dialogButton(ok.state).action).toBe('restart')

    const bad = createUpdateDialog(host({ check: async () => found, downloadAndInstall: async () => Promise.reject('更新包签名校验失败，未安装更新') }))
    await bad.check(true)
    expect(bad.state.visible).toBe(true)
    expect(bad.state.update).toMatchObject({ phase: 'error', error: '更新包签名校验失败，未安装更新', info: { version: '0.1.8' } })
    expect(dialogButton(bad.state).action).toBe('retry')
    // A report without information keeps what the dialog shows.
    bad.report({ phase: 'checking', message: '正在检查新版本...' })
    expect(bad.state.update.info?.version).toBe('0.1.8')
  })

  it('the release notes after a restart, while the silent check finds nothing', async () => {
    const store = new Map<string, string>([['mz-desktop-update-notes', JSON.stringify({ currentVersion: '0.1.7', version: '0.1.8', body: '新', shown: false, installedAt: '' })]])
    const h = host({
      version: async () => '0.1.8',
      storage: () => ({ getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: () => {} }) as unknown as Storage,
    })
    const d = createUpdateDialog(h)
    const notes = d.showPendingNotes()
    const check = d.check(true)
    await Promise.all([notes, check])
    expect(d.state).toMatchObject({ visible: true, notesOnly: true, update: { phase: 'installed', message: '已完成版本更新。', info: { version: '0.1.8', body: '新' } } })
    d.dismiss()
    expect(d.state.visible).toBe(false)
    expect(d.state.notesOnly).toBe(false)
  })
})
