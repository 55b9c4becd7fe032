// A real mz-service on loopback for the sync tests and benchmarks, through the tests' one service
// launcher (tests/e2e/support/service.ts), and a proxy that can play a broken network.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { serviceBinary, startService } from '../../../tests/e2e/support/service'

export { serviceBinary }

export interface LocalService {
  origin: string
  stop(): Promise<void>
}

/** The service alone (no interface), on a free port with a temporary data folder. */
export async function startLocalService(env: Record<string, string> = {}): Promise<LocalService> {
  const service = await startService({ env, ui: false })
  return { origin: service.origin, stop: () => service.stop() }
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
