// Application updates end to end: the update-test host (a development build at this version, which
// takes the test's signing key from the environment) is installed into a folder of its own; the
// release tool publishes the next version to a real mz-service; the check starts from the sidebar,
// the dialog shows the progress and the restart, and the program file is replaced. A tampered
// package is refused and leaves the old program in place.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { startService, type RunningService } from '../support/service'
import { sleep, waitFor } from '../support/webdriver'
import { childPids, hostBinary, invokeOk, launchHost, processAlive, type RunningHost } from './host'

const buildDir = dirname(dirname(dirname(dirname(hostBinary()))))
const current = join(buildDir, 'host/platform/gtk/mozhan-writing-update-test')
const next = join(buildDir, 'host/platform/gtk/mozhan-writing-update-next')
const release = join(buildDir, 'host/mz-release')

let service: RunningService
let work: string
let updates: string
let program: string
let pubkey: string
let host: RunningHost | undefined
let home: string

const sha = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex')
const mzRelease = (...args: string[]) => execFileSync(release, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })

function publishNext(notes: string) {
  mzRelease('publish', '--key', join(work, 'update.key'), '--package', next, '--version', nextVersion(), '--notes', notes,
    '--updates-dir', updates, '--base-url', service.origin)
}

// The update-next host is built at the project's version with the patch number one up.
function nextVersion(): string {
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8')
  const [major, minor, patch] = /^CMAKE_PROJECT_VERSION:STATIC=(\d+)\.(\d+)\.(\d+)$/m.exec(cache)!.slice(1).map(Number)
  return `${major}.${minor}.${patch + 1}`
}

/** The package file that latest.json names for this machine. */
function publishedPackage(): string {
  const manifest = JSON.parse(readFileSync(join(updates, 'latest.json'), 'utf8'))
  const [entry] = Object.values(manifest.platforms) as { url: string }[]
  return join(updates, entry.url.split('/').pop()!)
}

async function launch(): Promise<RunningHost> {
  host = await launchHost(
    { MZ_SERVICE_ORIGIN: service.origin, MZ_UPDATER_PUBKEY: pubkey },
    { binary: program, home },
  )
  return host
}

const dialog = (h: RunningHost) =>
  h.session.execute<{ phase: string; notesOnly: string; message: string; text: string; percent: string | null } | null>(`
    const d = document.querySelector('[data-testid="update-dialog"]')
    if (!d || !d.offsetParent) return null
    const p = d.querySelector('[data-testid="update-percent"]')
    return { phase: d.dataset.phase, notesOnly: d.dataset.notesOnly, message: d.dataset.message, text: d.innerText, percent: p ? p.textContent : null }`)

async function clickTestId(h: RunningHost, id: string) {
  const element = await waitFor(async () => {
    try {
      return await h.session.findElement(`[data-testid="${id}"]`)
    } catch {
      return undefined
    }
  }, id)
  await h.session.clickElement(element)
}

beforeAll(async () => {
  for (const f of [current, next, release]) if (!existsSync(f)) throw new Error(`not built: ${f}`)
  work = mkdtempSync(join(tmpdir(), 'mz-updates-'))
  updates = join(work, 'updates')
  service = await startService({ env: { MZ_SERVICE_UPDATES_DIR: updates } })
  pubkey = mzRelease('keygen', '--no-password', '--key', join(work, 'update.key')).trim()
  mkdirSync(join(work, 'app'))
  program = join(work, 'app', 'mozhan-writing')
  copyFileSync(current, program)
  chmodSync(program, 0o755)
  home = mkdtempSync(join(tmpdir(), 'mz-desktop-'))
})

afterAll(async () => {
  await host?.stop()
  await service?.stop()
  rmSync(work, { recursive: true, force: true })
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 })
})

describe('application updates', () => {
  it('refuses a tampered package and the old program goes on', async () => {
    const h = await launch()
    expect(await invokeOk(h.session, 'plugin:app|version')).toBe('0.1.7')
    // No update yet: the silent check shows nothing.
    await sleep(1500)
    expect(await dialog(h)).toBeNull()

    publishNext('修复了若干问题')
    appendFileSync(publishedPackage(), 'tampered')
    const before = sha(program)
    await clickTestId(h, 'sidebar-update-check')
    const failed = await waitFor(async () => {
      const d = await dialog(h)
      return d?.phase === 'error' ? d : undefined
    }, 'the update to fail', 60000)
    expect(failed.text).toContain('更新失败')
    expect(failed.text).toContain('更新包签名校验失败')
    expect(failed.text).toContain('重试更新')
    expect(sha(program)).toBe(before)
    expect(await invokeOk(h.session, 'plugin:app|version')).toBe('0.1.7')
  })

  it('installs a signed update from the sidebar, restarts into it and shows the notes once', async () => {
    const h = host!
    publishNext('新增章节目录\n<b>不是标记</b>')
    // The dialog stays open on a failed update; its "重试更新" runs a visible check.
    await clickTestId(h, 'update-button')
    const seen = new Set<string>()
    const installed = await waitFor(async () => {
      const d = await dialog(h)
      if (d?.percent) seen.add(d.percent)
      return d?.phase === 'installed' ? d : undefined
    }, 'the update to install', 120000)
    expect(installed.percent).toBe('100%')
    expect(installed.text).toContain('重启应用')
    expect(installed.text).toContain('<b>不是标记</b>')
    expect([...seen].every((p) => p === '100%' || Number(p.replace('%', '')) <= 99)).toBe(true)
    expect(sha(program)).toBe(sha(next))
    // The running program is still the old one until it restarts.
    expect(await invokeOk(h.session, 'plugin:app|version')).toBe('0.1.7')

    // The running image was replaced on disk: its link now names the deleted file.
    const hostProcess = childPids(h.driver.pid!).find((p) => readlinkSync(`/proc/${p}/exe`) === `${program} (deleted)`)!
    expect(hostProcess).toBeDefined()
    const helpers = childPids(hostProcess)
    await clickTestId(h, 'update-button')
    // The exit steps run, the old helpers go, and the same process starts the new program file.
    await waitFor(async () => helpers.every((p) => !processAlive(p)), 'the old program to end', 30000)
    await waitFor(async () => (processAlive(hostProcess) && childPids(hostProcess).length > 0) || undefined, 'the new program to start', 30000)
    expect(readlinkSync(`/proc/${hostProcess}/exe`)).toBe(program)
    await sleep(1000)
    await h.stop()
    host = undefined

    // The new version runs. The first window that starts with it shows the notes and marks them
    // shown: the restarted program itself, or this launch if the restarted one was ended first.
    const again = await launch()
    expect(await invokeOk(again.session, 'plugin:app|version')).toBe(nextVersion())
    const record = () =>
      again.session.execute<any>("return JSON.parse(localStorage.getItem('mz-desktop-update-notes') || 'null')")
    await waitFor(async () => (await record())?.shown === true || undefined, 'the notes to be marked shown')
    expect(await record()).toMatchObject({ currentVersion: '0.1.7', version: nextVersion(), shown: true })
    await again.session.refresh()
    await sleep(2500)
    expect(await dialog(again)).toBeNull()

    // What the first window shows, with the stored notes as text, and only once.
    await again.session.execute(
      "const r = JSON.parse(localStorage.getItem('mz-desktop-update-notes')); r.shown = false; localStorage.setItem('mz-desktop-update-notes', JSON.stringify(r))",
    )
    await again.session.refresh()
    const notes = await waitFor(async () => {
      const d = await dialog(again)
      return d?.notesOnly === 'true' ? d : undefined
    }, 'the release notes')
    expect(notes.message).toBe('已完成版本更新。')
    expect(notes.text).toContain('已更新到 ' + nextVersion())
    expect(notes.text).toContain('<b>不是标记</b>')
    await clickTestId(again, 'update-button')
    await waitFor(async () => (await dialog(again)) === null || undefined, 'the notes to close')
    await again.session.refresh()
    await sleep(2500)
    expect(await dialog(again)).toBeNull()
    expect((await record()).shown).toBe(true)
  })
})
