// Text typed into the desktop program is on the disk before the service has it: the program is
// killed (SIGKILL) after the local save and before any sync could reach the service, and its
// next start shows the text and sends it to the service.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { afterAll, afterEach, describe, expect, it } from 'vitest'

import { bookWithChapter, chapterDetail, register, sessionValue, type Tokens } from '../support/accounts'
import { startService, type RunningService } from '../support/service'
import { type Session, waitFor } from '../support/webdriver'
import { invokeOk, killHost, labelIs, launchHost, type RunningHost, switchTo } from './host'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const DB = 'sqlite:mz-writing.db'

let service: RunningService | undefined
let host: RunningHost | undefined
const homes: string[] = []

afterEach(async () => {
  if (service?.process.pid && service.process.exitCode === null) {
    try {
      process.kill(service.process.pid, 'SIGCONT')
    } catch {
      // already gone
    }
  }
  await host?.stop()
  host = undefined
  await service?.stop()
  service = undefined
})
afterAll(() => {
  for (const h of homes) rmSync(h, { recursive: true, force: true })
})

/** A home folder that outlives one run of the host, so its chapter database carries over. */
function persistentHome(origin: string): { env: NodeJS.ProcessEnv; configHome: string } {
  const home = mkdtempSync(join(tmpdir(), 'mz-killed-home-'))
  homes.push(home)
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    MZ_SERVICE_ORIGIN: origin,
  }
  for (const d of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) mkdirSync(d, { recursive: true })
  return { env, configHome: env.XDG_CONFIG_HOME }
}

async function wd(s: Session, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(`${s.base}/session/${s.id}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = (await res.json()) as any
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
  return json.value
}

const saveState = (s: Session) => s.execute<string | null>("return document.querySelector('[data-test=save-state]')?.dataset.state ?? null")
const bodyText = (s: Session) =>
  s.execute<string[] | null>(
    "const b = document.querySelector('[data-test=chapter-body] .ProseMirror'); return b ? [...b.querySelectorAll(':scope > p')].map((p) => p.textContent) : null",
  )

/** Signs the main window in with the author's session and opens the book's writing page. */
async function openWritingPage(h: RunningHost, session: string, bookId: number) {
  const s = h.session
  await switchTo(s, labelIs('main'), 'main')
  await s.execute("localStorage.setItem('mz-user', arguments[0])", session)
  await s.navigate(`mz://app/writing/${bookId}`)
  await waitFor(async () => (await saveState(s)) === 'synced', 'the chapter to open in step with the service', 30000)
}

/** The stored record of the chapter, read through the host's own database connection. */
async function storedChapter(h: RunningHost, chapterId: number): Promise<any> {
  await invokeOk(h.session, 'plugin:sql|load', { db: DB })
  const rows = await invokeOk(h.session, 'plugin:sql|select', {
    db: DB,
    query: 'SELECT payload FROM chapter_contents WHERE chapterId = $1',
    values: [chapterId],
  })
  return rows[0] ? JSON.parse(rows[0].payload) : undefined
}

/** Reads the database file left on disk with the sqlite3 program, from a copy (with its journal). */
function chapterOnDisk(configHome: string, chapterId: number): any {
  const dir = join(configHome, 'com.mozhan.writing')
  const copy = mkdtempSync(join(tmpdir(), 'mz-db-copy-'))
  try {
    for (const suffix of ['', '-wal']) {
      if (existsSync(join(dir, `mz-writing.db${suffix}`))) copyFileSync(join(dir, `mz-writing.db${suffix}`), join(copy, `mz-writing.db${suffix}`))
    }
    const out = execFileSync('sqlite3', [join(copy, 'mz-writing.db'), `SELECT payload FROM chapter_contents WHERE chapterId = ${Number(chapterId)};`], {
      encoding: 'utf8',
    }).trim()
    return out ? JSON.parse(out) : undefined
  } finally {
    rmSync(copy, { recursive: true, force: true })
  }
}

describe('the host killed after a local save', () => {
  it('keeps the typed text on disk and sends it to the service on the next start', async () => {
    service = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' } })
    const origin = service.origin
    const tokens: Tokens = await register(origin)
    const { bookId, chapterId } = await bookWithChapter(origin, tokens, '夜航')
    const session = await sessionValue(origin, tokens)
    const { env, configHome } = persistentHome(origin)

    host = await launchHost(env)
    await openWritingPage(host, session, bookId)
    const s = host.session

    // The service stops answering: no sync can deliver the text, however slow this machine is.
    process.kill(service.process.pid!, 'SIGSTOP')
    const typed = 'The night ferry leaves at nine, 夜航船九点开出。'
    const [body] = await wd(s, 'POST', '/elements', { using: 'css selector', value: '[data-test=chapter-body] .ProseMirror' })
    await wd(s, 'POST', `/element/${body[ELEMENT]}/click`, {})
    await wd(s, 'POST', `/element/${body[ELEMENT]}/value`, { text: typed })
    await waitFor(async () => (await bodyText(s))?.[0] === typed || undefined, 'the typed text in the editor')

    // Wait for the local save, then kill the program at once.
    const saved = await waitFor(async () => {
      const record = await storedChapter(host!, chapterId)
      return record?.textContent === typed ? record : undefined
    }, 'the local save of the typed text', 20000)
    expect(saved).toMatchObject({ dirty: true, textContent: typed, baseTextContent: '' })
    expect(await saveState(s)).not.toBe('synced')
    await killHost(host)
    host = undefined

    // The text is in the database file the killed program left behind ...
    expect(chapterOnDisk(configHome, chapterId)).toMatchObject({ textContent: typed, dirty: true })
    // ... and nowhere else: the service never got it.
    process.kill(service.process.pid!, 'SIGCONT')
    expect((await chapterDetail(origin, tokens, chapterId)).textContent).toBe('')

    // The next start shows it and sends it.
    host = await launchHost(env)
    await switchTo(host.session, labelIs('main'), 'main')
    await host.session.execute("localStorage.setItem('mz-user', arguments[0])", session)
    await host.session.navigate(`mz://app/writing/${bookId}`)
    await waitFor(async () => (await bodyText(host!.session))?.[0] === typed || undefined, 'the typed text in the editor after the restart', 30000)
    await waitFor(async () => (await chapterDetail(origin, tokens, chapterId)).textContent === typed || undefined, 'the text to reach the service', 30000)
    await waitFor(async () => (await saveState(host!.session)) === 'synced' || undefined, 'the editor to show the chapter in step', 30000)
    expect(await storedChapter(host, chapterId)).toMatchObject({ dirty: false, textContent: typed, baseTextContent: typed })
  }, 240_000)
})
