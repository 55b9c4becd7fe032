// A real HTTP server on loopback for the service-client tests: each test sets route handlers and
// reads back what the client actually sent.
import http from 'node:http'
import { vi } from 'vitest'
import type { AddressInfo } from 'node:net'

export interface Recorded {
  method: string
  path: string
  query: URLSearchParams
  headers: http.IncomingHttpHeaders
  body: string
  json: any
}

export type Handler = (req: Recorded, res: http.ServerResponse) => void | Promise<void>

export interface TestServer {
  origin: string
  requests: Recorded[]
  route(method: string, path: string, handler: Handler): void
  reset(): void
  count(path: string): number
  close(): Promise<void>
}

export function sendJson(res: http.ServerResponse, body: unknown, status = 200): void {
  const text = JSON.stringify(body)
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' })
  res.end(text)
}

export async function startServer(): Promise<TestServer> {
  const routes = new Map<string, Handler>()
  const requests: Recorded[] = []
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      const body = Buffer.concat(chunks).toString('utf8')
      let json: any
      try {
        json = body ? JSON.parse(body) : undefined
      } catch {
        json = undefined
      }
      const rec: Recorded = { method: req.method ?? 'GET', path: url.pathname, query: url.searchParams, headers: req.headers, body, json }
      requests.push(rec)
      const handler = routes.get(`${rec.method} ${rec.path}`) ?? routes.get(`* ${rec.path}`)
      if (!handler) {
        sendJson(res, { code: 404, msg: 'no such endpoint' }, 404)
        return
      }
      Promise.resolve(handler(rec, res)).catch((err) => {
        res.writeHead(500)
        res.end(String(err))
      })
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    route(method, path, handler) {
      routes.set(`${method} ${path}`, handler)
    },
    reset() {
      routes.clear()
      requests.length = 0
    },
    count(path) {
      return requests.filter((r) => r.path === path).length
    },
    close() {
      server.closeAllConnections?.()
      return new Promise((resolve) => server.close(() => resolve()))
    },
  }
}

/** Points the page (and so the service origin in browser mode) at the test server. */
export function useOrigin(origin: string): void {
  const w = window as unknown as { happyDOM?: { setURL(url: string): void } }
  w.happyDOM?.setURL(`${origin}/novel`)
}

/** Waits for an assertion to hold; generous, since the first request of a test file is slow. */
export function eventually<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 20_000, interval: 20 })
}
