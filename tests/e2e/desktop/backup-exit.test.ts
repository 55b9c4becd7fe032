// Closing the main window backs up the chapters written since the last backup: the interface's
// backup service writes the text and JSON files into the backup folder, prunes each chapter
// folder to the retention, and a failing backup holds the program open with a question.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { afterAll, afterEach, describe, expect, it } from 'vitest'

import { sleep, waitFor } from '../support/webdriver'
import { chooseBackupFolder, invoke, invokeOk, launchHost, type RunningHost } from './host'

// The chapter store's tables as the interface creates them.
const TABLES = [
  `CREATE TABLE IF NOT EXISTS chapter_contents (
    storageKey TEXT PRIMARY KEY,
    userId TEXT NOT NULL,
    bookId TEXT NOT NULL,
    chapterId INTEGER NOT NULL,
    payload TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 0,
    conflict INTEGER NOT NULL DEFAULT 0,
    updatedAt INTEGER NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS sync_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
  )`,
]
const DB = 'sqlite:mz-writing.db'

interface Chapter {
  userId: string
  bookId: string
  chapterId: number
  title: string
  textContent: string
  contentJson: unknown
  localVersion: number
  remoteVersion: number
  updatedAt: number
  dirty: boolean
  lastBackedUpAt?: number
}

function chapter(over: Partial<Chapter>): Chapter {
  return {
    userId: 'u1',
    bookId: '7',
    chapterId: 31,
    title: '第一章 夜色',
    textContent: '夜色如墨\n灯火未眠',
    contentJson: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: '夜色如墨' }] }] },
    localVersion: 3,
    remoteVersion: 1,
    updatedAt: Date.now() - 60_000,
    dirty: true,
    ...over,
  }
}

const homes: string[] = []
let host: RunningHost | undefined

afterEach(async () => {
  await host?.stop()
  host = undefined
})
afterAll(() => {
  for (const h of homes) rmSync(h, { recursive: true, force: true })
})

/** A home folder that outlives one run of the host, so the chapter database carries over. */
function persistentHome(): { env: NodeJS.ProcessEnv; home: string } {
  const home = mkdtempSync(join(tmpdir(), 'mz-backup-home-'))
  homes.push(home)
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    // Nothing listens there: book names fall back to the local ones at once.
    MZ_SERVICE_ORIGIN: 'http://127.0.0.1:9/',
  }
  for (const d of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) mkdirSync(d, { recursive: true })
  return { env, home }
}

async function sql(h: RunningHost, query: string, values: unknown[] = []) {
  return invokeOk(h.session, 'plugin:sql|execute', { db: DB, query, values })
}

async function seed(h: RunningHost, chapters: Chapter[], settings: Record<string, unknown>) {
  await invokeOk(h.session, 'plugin:sql|load', { db: DB })
  for (const t of TABLES) await sql(h, t)
  for (const c of chapters) {
    await sql(
      h,
      'INSERT OR REPLACE INTO chapter_contents (storageKey, userId, bookId, chapterId, payload, dirty, conflict, updatedAt) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
      [`${c.userId}:${c.bookId}:${c.chapterId}`, c.userId, c.bookId, c.chapterId, JSON.stringify({ storageKey: `${c.userId}:${c.bookId}:${c.chapterId}`, ...c }), c.dirty ? 1 : 0, 0, c.updatedAt],
    )
  }
  await sql(h, 'INSERT OR REPLACE INTO sync_settings (key, value) VALUES ($1, $2)', ['localWritingSettings', JSON.stringify(settings)])
}

async function readChapter(h: RunningHost, key: string): Promise<Chapter | undefined> {
  await invokeOk(h.session, 'plugin:sql|load', { db: DB })
  const rows = await invokeOk(h.session, 'plugin:sql|select', { db: DB, query: 'SELECT payload FROM chapter_contents WHERE storageKey = $1', values: [key] })
  return rows[0] ? JSON.parse(rows[0].payload) : undefined
}

async function appReady(h: RunningHost) {
  await waitFor(() => h.session.execute<boolean>('return !!document.querySelector(".mz-app")'), 'the interface')
  // The close guard is installed just after the root component mounts.
  await sleep(800)
}

/** Asks the main window to close the way its close button does. */
async function requestClose(h: RunningHost) {
  await invoke(h.session, 'plugin:window|close', {})
}

async function hostGone(h: RunningHost, timeoutMs = 20000) {
  await waitFor(
    async () => {
      const r = await invoke(h.session, 'plugin:window|get_all_windows', {}).catch(() => null)
      return r === null || !r.ok ? true : undefined
    },
    'the host to quit',
    timeoutMs,
  )
}

function localStem(time: number, version: number) {
  const d = new Date(time)
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}-v${version}`
}

/** Names of the windows on the X display the host runs on. */
function topWindowNames(): string[] {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })
  return [...out.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1])
}

describe('backup when the main window closes', () => {
  it('writes the due chapters in the backup layout, records them, and prunes to the retention', async () => {
    const { env, home } = persistentHome()
    const root = join(home, 'my backups')
    const first = chapter({})
    const other = chapter({ chapterId: 32, title: '', textContent: '第二章正文', localVersion: 1, dirty: false, contentJson: null })
    const dir = join(root, '作品_7_7', '默认分卷_0', '第一章 夜色_31')
    const settings = { backupEnabled: true, backupDir: root, backupRetention: 2 }

    for (let run = 1; run <= 3; run++) {
      host = await launchHost(env)
      await appReady(host)
      // Chosen once in the folder dialog; the host remembers it across starts.
      if (run === 1) await chooseBackupFolder(host.session, root)
      const version = first.localVersion + run - 1
      const edited = { ...first, localVersion: version, textContent: `${first.textContent}\n第${run}次`, updatedAt: Date.now() }
      const before = Date.now()
      if (run === 1) await seed(host, [edited, other], settings)
      else {
        const stored = (await readChapter(host, 'u1:7:31'))!
        // Edited again since the last backup: due again.
        expect(stored.lastBackedUpAt).toBeGreaterThan(0)
        await seed(host, [{ ...stored, ...edited }], settings)
      }
      await requestClose(host)
      await hostGone(host)
      await host.stop()
      host = undefined
      const after = Date.now()

      const files = readdirSync(dir).sort()
      expect(files.length).toBe(Math.min(run, 2) * 2)
      const newest = files.filter((f) => f.endsWith(`-v${version}.json`))
      expect(newest).toHaveLength(1)
      const stem = newest[0].replace(/\.json$/, '')
      const json = JSON.parse(readFileSync(join(dir, `${stem}.json`), 'utf8'))
      expect(readFileSync(join(dir, `${stem}.txt`), 'utf8')).toBe(edited.textContent)
      expect(json).toMatchObject({
        bookId: '7',
        chapterId: 31,
        volumeId: '0',
        title: '第一章 夜色',
        textContent: edited.textContent,
        contentJson: first.contentJson,
        localVersion: version,
        remoteVersion: 1,
        updatedAt: edited.updatedAt,
      })
      expect(json.backupAt).toBeGreaterThanOrEqual(before)
      expect(json.backupAt).toBeLessThanOrEqual(after)
      expect(stem).toBe(localStem(json.backupAt, version))

      if (run === 1) {
        // A chapter without a title is named after its id; an unchanged one is not written again.
        const otherDir = join(root, '作品_7_7', '默认分卷_0', '章节_32_32')
        expect(readdirSync(otherDir)).toHaveLength(2)
        const otherJson = JSON.parse(readFileSync(join(otherDir, readdirSync(otherDir).find((f) => f.endsWith('.json'))!), 'utf8'))
        expect(otherJson).toMatchObject({ chapterId: 32, contentJson: null, textContent: '第二章正文', localVersion: 1 })
      }
      await sleep(1100) // the next run gets a later stem
    }
    // The first run's pair is gone; chapter 32 was backed up once only.
    expect(readdirSync(dir).some((f) => f.endsWith(`-v${first.localVersion}.txt`))).toBe(false)
    expect(readdirSync(join(root, '作品_7_7', '默认分卷_0', '章节_32_32'))).toHaveLength(2)
  })

  it('a failing backup keeps every window open while the question is shown', async () => {
    const { env, home } = persistentHome()
    // The backup root is a file: every chapter fails to write.
    const blocked = join(home, 'not-a-folder')
    writeFileSync(blocked, 'x')
    host = await launchHost(env)
    await appReady(host)
    await seed(host, [chapter({})], { backupEnabled: true, backupDir: blocked, backupRetention: 20 })
    await invokeOk(host.session, 'plugin:window|create', { label: 'writing-panel-7', url: '/', visible: true })
    await waitFor(async () => ((await invokeOk(host!.session, 'plugin:window|get_all_windows', {})) as string[]).includes('writing-panel-7') || undefined, 'the panel window')

    await requestClose(host)
    // The native question box appears on the display (snapshot wait, the failed run, then the question).
    await waitFor(() => Promise.resolve(topWindowNames().includes('本地备份失败') || undefined), 'the question box', 15000)
    await sleep(1000)
    const labels = (await invokeOk(host.session, 'plugin:window|get_all_windows', {})) as string[]
    expect(labels).toEqual(expect.arrayContaining(['main', 'writing-panel-7']))
    // Nothing was recorded and nothing written.
    expect((await readChapter(host, 'u1:7:31'))?.lastBackedUpAt ?? 0).toBe(0)
    expect(existsSync(join(blocked, '作品_7_7'))).toBe(false)
  })
})
