// Starts the real desktop host under WebKitWebDriver with its own temporary HOME and XDG folders,
// and talks to its pages through the bridge global.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { freePort, type Session, WebDriverServer, waitFor } from '../support/webdriver'

const root = resolve(__dirname, '../../..')

export function hostBinary(): string {
  const candidates = [
    process.env.MZ_HOST_BINARY,
    join(root, process.env.BUILD ?? 'build', 'host/platform/gtk/mozhan-writing'),
    join(root, 'build-gtk/host/platform/gtk/mozhan-writing'),
  ].filter((p): p is string => !!p)
  const found = candidates.find((p) => existsSync(p))
  if (!found) throw new Error(`the desktop host is not built (looked at ${candidates.join(', ')})`)
  return found
}

export interface RunningHost {
  session: Session
  driver: WebDriverServer
  home: string
  dataHome: string
  configHome: string
  /** The service origin the host was given. */
  serviceOrigin: string
  stop(): Promise<void>
}

export interface LaunchOptions {
  /**
   * Start the host through scripts/run.sh as `make run` does: the script starts the local
   * mz-service on the origin's port, then the host. HOME is a new empty folder and no XDG folder
   * is set or made, as for a person starting the program for the first time.
   */
  asMakeRun?: boolean
  /** Start this program file instead of the build's host (the update tests install a copy). */
  binary?: string
  /** Use this HOME (made by an earlier launch) and leave it in place when the host stops. */
  home?: string
}

export async function launchHost(extraEnv: NodeJS.ProcessEnv = {}, options: LaunchOptions = {}): Promise<RunningHost> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'mz-desktop-'))
  const dataHome = join(home, '.local/share')
  const configHome = join(home, '.config')
  const cacheHome = join(home, '.cache')
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, USERPROFILE: undefined, MZ_DEV: undefined, MESA_SHADER_CACHE_DISABLE: 'true' }
  let binary = options.binary ?? hostBinary()
  if (options.asMakeRun) {
    // run.sh finds both programs under BUILD and starts the service for a loopback origin.
    env.BUILD = resolve(binary, '../../../..')
    env.MZ_SERVICE_ORIGIN = `http://127.0.0.1:${await freePort()}`
    env.XDG_DATA_HOME = env.XDG_CONFIG_HOME = env.XDG_CACHE_HOME = undefined
    binary = join(root, 'scripts/run.sh')
  } else {
    for (const d of [dataHome, configHome, cacheHome]) mkdirSync(d, { recursive: true })
    Object.assign(env, { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome, XDG_CACHE_HOME: cacheHome })
  }
  Object.assign(env, extraEnv)
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k]
  const driver = await WebDriverServer.start(env)
  let session: Session
  try {
    session = await driver.newSession({
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
  } catch (e) {
    await driver.stop()
    throw new Error(`${String(e)}\n${driver.output()}`)
  }
  await session.timeouts({ script: 20000, pageLoad: 20000 })
  await bridgeReady(session)
  return {
    session,
    driver,
    home,
    dataHome,
    configHome,
    serviceOrigin: env.MZ_SERVICE_ORIGIN ?? 'http://127.0.0.1:4415',
    async stop() {
      // WebKitWebDriver ends only the program it started; run.sh's host and service are ended
      // the way a person ends them: the host goes and the script stops its service.
      const script = options.asMakeRun ? childPids(driver.pid!) : []
      const started = script.flatMap((p) => [p, ...childPids(p)])
      const hostProcess = started.find((p) => exeOf(p) === hostBinary())
      if (hostProcess) process.kill(hostProcess, 'SIGTERM')
      if (started.length) {
        await waitFor(async () => started.every((p) => !processAlive(p)), 'run.sh, its host and service to end', 15000).catch(() => {
          for (const p of started.filter(processAlive)) process.kill(p, 'SIGKILL')
        })
      }
      await session.delete().catch(() => {})
      await driver.stop()
      if (options.home) return
      // The host's helper processes may still be finishing a write when the session ends.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 })
      } catch (e) {
        console.warn(`could not remove ${home}: ${String(e)}`)
      }
    },
  }
}

export function bridgeReady(session: Session): Promise<string> {
  return waitFor(
    () => session.execute<string | null>('return window.__MZ_IPC__ ? window.__MZ_IPC__.label : null'),
    'the bridge global',
  )
}

export type InvokeResult = { ok: true; value: any } | { ok: false; error: string }

// Calls a command from the current window's page; never throws for a command's own failure.
export function invoke(session: Session, cmd: string, args?: unknown): Promise<InvokeResult> {
  return session.executeAsync<InvokeResult>(
    `const [cmd, args, done] = arguments;
     window.__MZ_IPC__.invoke(cmd, args === null ? undefined : args).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : 'non-string rejection: ' + String(error) }))`,
    cmd,
    args ?? null,
  )
}

export async function invokeOk(session: Session, cmd: string, args?: unknown): Promise<any> {
  const r = await invoke(session, cmd, args)
  if (!r.ok) throw new Error(`${cmd} failed: ${r.error}`)
  return r.value
}

// Switches WebDriver to the window whose page answers `matches` (evaluated in each window).
export async function switchTo(session: Session, matches: string, what: string): Promise<string> {
  return waitFor(async () => {
    for (const handle of await session.windowHandles()) {
      await session.switchToWindow(handle)
      if (await session.execute<boolean>(`try { return !!(${matches}) } catch (e) { return false }`)) return handle
    }
    return undefined
  }, what)
}

/** Child process ids of `pid`. */
export function childPids(pid: number): number[] {
  try {
    return execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .map((l) => Number(l.trim()))
      .filter((n) => n > 0)
  } catch {
    return []
  }
}

/** Whether the process runs (a zombie counts as gone). */
export function processAlive(pid: number): boolean {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z')
  } catch {
    return false
  }
}

function exeOf(pid: number): string | undefined {
  try {
    return readlinkSync(`/proc/${pid}/exe`)
  } catch {
    return undefined
  }
}

/** The host process that WebKitWebDriver started for this session (directly or through run.sh). */
export function hostPid(host: RunningHost): number {
  const binary = hostBinary()
  const direct = childPids(host.driver.pid!)
  const pid = [...direct, ...direct.flatMap(childPids)].find((p) => exeOf(p) === binary)
  if (!pid) throw new Error('the host process was not found under WebKitWebDriver')
  return pid
}

/**
 * Ends the host with SIGKILL, as a crash or a power cut would: no close handler, no exit backup.
 * Waits until the host and the web helper processes it had started are gone (the helpers are
 * killed too if they outlive their host), then stops WebKitWebDriver.
 */
export async function killHost(host: RunningHost): Promise<void> {
  const pid = hostPid(host)
  const helpers = childPids(pid)
  process.kill(pid, 'SIGKILL')
  await waitFor(async () => !processAlive(pid), 'the killed host to be gone')
  try {
    await waitFor(async () => helpers.every((p) => !processAlive(p)), 'the helpers of the killed host to end', 15000)
  } catch {
    for (const p of helpers.filter(processAlive)) process.kill(p, 'SIGKILL')
  }
  await host.stop()
}

export const labelIs = (label: string) => `window.__MZ_IPC__ && window.__MZ_IPC__.label === ${JSON.stringify(label)}`

/** The X window id of the top-level window titled exactly `title`, if one is shown. */
export function windowIdByTitle(title: string): string | undefined {
  try {
    return execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0] || undefined
  } catch {
    return undefined
  }
}

/**
 * Opens one of the host's file dialogs from the current page, as the interface does, and accepts
 * it with the keyboard the way a person would (Return on what the dialog offers). Answers what
 * the dialog gave the page.
 */
export async function acceptNativeDialog(
  session: Session,
  cmd: 'plugin:dialog|save' | 'plugin:dialog|open',
  args: { defaultPath: string; directory?: boolean },
): Promise<unknown> {
  const title = `测试对话框 ${Date.now()}`
  await session.execute(
    `window.__dialogAnswer = undefined;
     window.__MZ_IPC__.invoke(arguments[0], arguments[1]).then((v) => { window.__dialogAnswer = { value: v } }, (e) => { window.__dialogAnswer = { error: String(e) } })`,
    cmd,
    { ...args, title },
  )
  const id = await waitFor(async () => windowIdByTitle(title), `the dialog "${title}"`)
  // The dialog takes keys once it has been mapped and laid out.
  const answer = await waitFor(async () => {
    if (windowIdByTitle(title) === id) {
      execFileSync('xdotool', ['windowfocus', '--sync', id], { stdio: 'ignore' })
      execFileSync('xdotool', ['key', '--clearmodifiers', 'Return'], { stdio: 'ignore' })
      await new Promise((r) => setTimeout(r, 300))
    }
    return session.execute<{ value?: unknown; error?: string } | null>('return window.__dialogAnswer || null')
  }, 'the dialog to answer')
  if (answer.error) throw new Error(`${cmd} failed: ${answer.error}`)
  return answer.value
}

/** Picks `folder` (made if missing) in the host's folder dialog: it may then be the backup root. */
export async function chooseBackupFolder(session: Session, folder: string): Promise<string> {
  mkdirSync(folder, { recursive: true })
  const picked = await acceptNativeDialog(session, 'plugin:dialog|open', { directory: true, defaultPath: folder })
  if (picked !== folder) throw new Error(`the folder dialog gave ${JSON.stringify(picked)}, not ${folder}`)
  return folder
}
