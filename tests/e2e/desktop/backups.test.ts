// Backups written through the bridge land on disk in the backup layout, pruning keeps the newest
// ones, and neither touches anything outside the backup folder the author chose.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { chooseBackupFolder, invoke, invokeOk, launchHost, type RunningHost } from './host'

let host: RunningHost

beforeAll(async () => {
  host = await launchHost()
})
afterAll(async () => {
  await host?.stop()
})

const payload = (over: Record<string, unknown> = {}) => ({
  bookId: '3',
  bookTitle: '星河: 纪元',
  chapterId: 12,
  chapterTitle: '第1章: 开始?',
  textContent: '第一行\n第二行',
  contentJson: { type: 'doc', content: [{ type: 'paragraph' }] },
  localVersion: 4,
  remoteVersion: 2,
  updatedAt: 1765843200000,
  backupAt: 1765843260000,
  fileStem: '20251216-000100-v4',
  ...over,
})

describe('chapter backups through the bridge', () => {
  it('writes the text and JSON files under book / volume / chapter folders', async () => {
    const root = await chooseBackupFolder(host.session, join(host.home, 'backups'))
    const result = await invokeOk(host.session, 'write_chapter_backup', { payload: payload({ backupDir: root }) })
    const dir = join(root, '星河_ 纪元_3', '默认分卷_0', '第1章_ 开始__12')
    expect(result).toEqual({
      dirPath: dir,
      txtPath: join(dir, '20251216-000100-v4.txt'),
      jsonPath: join(dir, '20251216-000100-v4.json'),
    })
    expect(readFileSync(result.txtPath, 'utf8')).toBe('第一行\n第二行')
    const json = readFileSync(result.jsonPath, 'utf8')
    expect(json).toBe(
      JSON.stringify(
        {
          backupAt: 1765843260000,
          bookId: '3',
          chapterId: 12,
          contentJson: { content: [{ type: 'paragraph' }], type: 'doc' },
          localVersion: 4,
          remoteVersion: 2,
          textContent: '第一行\n第二行',
          title: '第1章: 开始?',
          updatedAt: 1765843200000,
          volumeId: '0',
        },
        null,
        2,
      ),
    )
  })

  it('uses the default folder under HOME and prunes to the retention', async () => {
    expect(await invokeOk(host.session, 'get_default_backup_dir')).toBe(join(host.home, 'Documents', '墨栈码字备份'))
    let dir = ''
    for (const day of ['20251201', '20251202', '20251203']) {
      const r = await invokeOk(host.session, 'write_chapter_backup', {
        payload: payload({ volumeId: '9', volumeTitle: '第一卷', fileStem: `${day}-000000-v1` }),
      })
      dir = r.dirPath
    }
    expect(dir).toBe(join(host.home, 'Documents', '墨栈码字备份', '星河_ 纪元_3', '第一卷_9', '第1章_ 开始__12'))
    expect(await invokeOk(host.session, 'prune_chapter_backups', { chapterDir: dir, retention: 2 })).toBe(2)
    expect(readdirSync(dir).sort()).toEqual([
      '20251202-000000-v1.json',
      '20251202-000000-v1.txt',
      '20251203-000000-v1.json',
      '20251203-000000-v1.txt',
    ])
  })

  it('writes and prunes only inside a folder the author chose', async () => {
    const s = host.session
    const unchosen = join(host.home, 'not-chosen')
    const r = await invoke(s, 'write_chapter_backup', { payload: payload({ backupDir: unchosen }) })
    expect(r).toEqual({ ok: false, error: '只能备份到设置中选择的备份目录，请在设置中重新选择备份目录' })
    expect(existsSync(unchosen)).toBe(false)
    // Text and JSON files in an unrelated folder stay, whatever the retention.
    const unrelated = join(host.home, 'notes')
    mkdirSync(unrelated)
    for (const f of ['20240101.txt', '20240102.json', '20240103.txt']) writeFileSync(join(unrelated, f), f)
    for (const chapterDir of [unrelated, join(host.home, 'backups', '..', 'notes')]) {
      expect(await invoke(s, 'prune_chapter_backups', { chapterDir, retention: 1 })).toEqual({ ok: false, error: '只能清理备份目录中的备份' })
    }
    expect(readdirSync(unrelated)).toHaveLength(3)
  })

  it('refuses a payload without a chapter title and writes nothing', async () => {
    const root = join(host.home, 'refused')
    const { chapterTitle: _, ...rest } = payload({ backupDir: root })
    const r = await invoke(host.session, 'write_chapter_backup', { payload: rest })
    expect(r.ok).toBe(false)
    if (!r.ok) expect(r.error).toMatch(/^invalid args `payload` for command `write_chapter_backup`: .*chapterTitle/)
    expect(existsSync(root)).toBe(false)
  })
})
