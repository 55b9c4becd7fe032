// Starts a real mz-service for one test file: a temporary data folder, a free loopback port
// (--port 0) and the built interface as its browser-mode root. The service prints
// "mz-service listening on http://HOST:PORT" as its first stdout line once it accepts requests.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

export const repoRoot = resolve(fileURLToPath(new URL('../../..', import.meta.url)))

export function serviceBinary(): string {
  const fromEnv = process.env.MZ_SERVICE_BIN
  return fromEnv ? resolve(fromEnv) : join(repoRoot, 'build', 'service', 'mz-service')
}

export function uiDistDir(): string {
  return process.env.MZ_UI_DIST ? resolve(process.env.MZ_UI_DIST) : join(repoRoot, 'ui', 'dist')
}

export interface ServiceOptions {
  /** Extra environment for the service (token lifetimes, AI upstream, ...). */
  env?: Record<string, string>
  /** Reuse an existing data folder (for restart tests); a fresh temporary one otherwise. */
  dataDir?: string
  /** Listen on this port (to come back on the address a page already uses); a free one otherwise. */
  port?: number
  /** Extra command-line arguments. */
  args?: string[]
  /** How long to wait for the "listening" line. */
  startTimeoutMs?: number
  /** Serve the built interface (browser mode); tests of the API alone leave it out. */
  ui?: boolean
}

export interface RunningService {
  /** "http://127.0.0.1:PORT" */
  origin: string
  dataDir: string
  process: ChildProcess
  /** Output the service wrote so far (for failure messages). */
  output(): string
  /** Stops the service; removes the data folder when this harness created it (unless keepData). */
  stop(opts?: { keepData?: boolean }): Promise<void>
}

const LISTEN_LINE = /^mz-service listening on (https?:\/\/\S+)\s*$/

export async function startService(opts: ServiceOptions = {}): Promise<RunningService> {
  const bin = serviceBinary()
  if (!existsSync(bin)) {
    throw new Error(
      `mz-service binary not found at ${bin}; build it (cmake --build <dir> --target mz-service) or set MZ_SERVICE_BIN`,
    )
  }
  const ui = uiDistDir()
  const serveUi = opts.ui !== false
  if (serveUi && !existsSync(join(ui, 'index.html'))) {
    throw new Error(`built interface not found at ${ui}; run npm run build first`)
  }
  const ownData = !opts.dataDir
  const dataDir = opts.dataDir ?? mkdtempSync(join(tmpdir(), 'mz-e2e-'))
  const child = spawn(
    bin,
    ['--port', String(opts.port ?? 0), '--data', dataDir, ...(serveUi ? ['--ui-dir', ui] : []), ...(opts.args ?? [])],
    { env: { ...process.env, ...opts.env }, stdio: ['ignore', 'pipe', 'pipe'] },
  )
  let log = ''
  child.stderr?.on('data', (chunk: Buffer) => {
    log += chunk.toString()
  })

  const origin = await new Promise<string>((resolveOrigin, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error(`mz-service did not report its address in time\n${log}`))
    }, opts.startTimeoutMs ?? 20_000)
    const lines = createInterface({ input: child.stdout! })
    let first = true
    lines.on('line', (line) => {
      log += line + '\n'
      if (!first) return
      first = false
      const m = LISTEN_LINE.exec(line)
      clearTimeout(timer)
      if (m) resolveOrigin(m[1].replace(/\/$/, ''))
      else {
        child.kill('SIGKILL')
        reject(new Error(`unexpected first line from mz-service: ${line}\n${log}`))
      }
    })
    child.once('error', (err) => {
      clearTimeout(timer)
      reject(err)
    })
    child.once('exit', (code, signal) => {
      clearTimeout(timer)
      reject(new Error(`mz-service exited before listening (code ${code}, signal ${signal})\n${log}`))
    })
  })

  let stopped = false
  return {
    origin,
    dataDir,
    process: child,
    output: () => log,
    async stop({ keepData = false } = {}) {
      if (!stopped) {
        stopped = true
        if (child.exitCode === null && child.signalCode === null) {
          const exited = new Promise<void>((r) => child.once('exit', () => r()))
          child.kill('SIGTERM')
          const timer = setTimeout(() => child.kill('SIGKILL'), 5_000)
          await exited
          clearTimeout(timer)
        }
      }
      if (ownData && !keepData) rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
