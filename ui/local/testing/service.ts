// A real mz-service on loopback for the sync tests and benchmarks: a temporary data
// folder, --port 0, and the address read from its first stdout line.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

// Under a DOM test environment the module's own address is not a file address; the module
// runner's __dirname is there instead.
function repoRoot(): string {
  const here = import.meta.url
  if (here.startsWith('file:')) return resolve(fileURLToPath(here), '../../../..')
  return resolve(__dirname, '../../..')
}

export function serviceBinary(): string {
  const fromEnv = process.env.MZ_SERVICE_BIN
  return fromEnv ? resolve(fromEnv) : join(repoRoot(), 'build', 'service', 'mz-service')
}

export interface LocalService {
  origin: string
  stop(): Promise<void>
}

const LISTEN_LINE = /^mz-service listening on (https?:\/\/\S+)\s*$/

export async function startLocalService(env: Record<string, string> = {}): Promise<LocalService> {
  const bin = serviceBinary()
  if (!existsSync(bin)) throw new Error(`mz-service not found at ${bin}; build it or set MZ_SERVICE_BIN`)
  const dataDir = mkdtempSync(join(tmpdir(), 'mz-local-sync-'))
  const child: ChildProcess = spawn(bin, ['--port', '0', '--data', dataDir], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let log = ''
  child.stderr?.on('data', (chunk: Buffer) => (log += chunk.toString()))
  const origin = await new Promise<string>((ok, fail) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      fail(new Error(`mz-service did not start in time\n${log}`))
    }, 20_000)
    const lines = createInterface({ input: child.stdout! })
    lines.once('line', (line) => {
      clearTimeout(timer)
      const match = LISTEN_LINE.exec(line)
      if (match) ok(match[1].replace(/\/$/, ''))
      else fail(new Error(`unexpected first line from mz-service: ${line}\n${log}`))
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      fail(new Error(`mz-service exited with ${code}\n${log}`))
    })
  })
  return {
    origin,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once('exit', done))
        child.kill('SIGTERM')
        await exited
      }
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

export type ProxyMode = 'pass' | 'down'

/**
 * A loopback proxy in front of the service that can play a broken network ("down":
 * connections are dropped) or answer chosen paths with HTTP 500.
 */
export class FaultProxy {
  mode: ProxyMode = 'pass'
  failPaths = new Set<string>()
  readonly seen: string[] = []
  private server: http.Server | null = null
  origin = ''

  constructor(private readonly target: string) {}

  async start(): Promise<this> {
    const target = new URL(this.target)
    this.server = http.createServer((req, res) => {
      const path = (req.url ?? '').split('?')[0]
      this.seen.push(`${req.method} ${path}`)
      if (this.mode === 'down') {
        req.socket.destroy()
        return
      }
      if ([...this.failPaths].some((p) => path.endsWith(p))) {
        req.resume()
        res.writeHead(500, { 'content-type': 'application/json' })
        res.end(JSON.stringify({ code: 500, msg: '服务异常', data: null }))
        return
      }
      const upstream = http.request(
        { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
        (reply) => {
          res.writeHead(reply.statusCode ?? 502, reply.headers)
          reply.pipe(res)
        },
      )
      upstream.on('error', () => req.socket.destroy())
      req.pipe(upstream)
    })
    await new Promise<void>((ok) => this.server!.listen(0, '127.0.0.1', ok))
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`
    return this
  }

  async stop(): Promise<void> {
    const server = this.server
    if (!server) return
    server.closeAllConnections()
    await new Promise((done) => server.close(done))
  }
}
