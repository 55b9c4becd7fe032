// The service side of the two-client tests: one real mz-service that can be killed (SIGKILL) and
// started again on the same data and address, and a loopback proxy per client pair that plays a
// broken network, answers saves with HTTP 500, or drops the reply of a save the service took.
// The proxy also notes every save the service accepted, so a test knows which texts are in the
// service's history without asking it after every step.
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { startService, type RunningService } from '../../e2e/support/service'

const SERVICE_ENV = { MZ_SERVICE_INVITE_REQUIRED: 'false' }

export class ServiceControl {
  private running: RunningService | null = null
  private starting: Promise<void> | null = null
  private dataDir = ''
  private port = 0
  kills = 0

  get up(): boolean {
    return this.running !== null
  }

  /** "http://127.0.0.1:PORT": the same address across restarts. */
  get origin(): string {
    return `http://127.0.0.1:${this.port}`
  }

  async start(): Promise<void> {
    if (this.running) return
    if (this.starting) return this.starting
    this.starting = (async () => {
      const service = await startService({
        env: SERVICE_ENV,
        ui: false,
        ...(this.dataDir ? { dataDir: this.dataDir, port: this.port } : {}),
      })
      this.dataDir = service.dataDir
      this.port = Number(new URL(service.origin).port)
      this.running = service
    })().finally(() => {
      this.starting = null
    })
    return this.starting
  }

  /** kill -9: whatever the service committed stays, whatever it was doing stops. */
  async kill(): Promise<void> {
    if (this.starting) await this.starting
    const service = this.running
    if (!service) return
    this.running = null
    this.kills += 1
    const child = service.process
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise<void>((done) => child.once('exit', () => done()))
      child.kill('SIGKILL')
      await exited
    }
  }

  async stop(): Promise<void> {
    if (this.starting) await this.starting.catch(() => undefined)
    const service = this.running
    this.running = null
    if (service) await service.stop({ keepData: true })
    if (this.dataDir) {
      const { rmSync } = await import('node:fs')
      rmSync(this.dataDir, { recursive: true, force: true })
    }
  }
}

export interface AcceptedSave {
  chapterId: number
  title: string
  textContent: string
}

/**
 * A proxy in front of the service. `down` drops every connection (the system still says
 * online); `fail500` answers saves with HTTP 500; `dropNextReply` forwards the next save and
 * then cuts the connection instead of answering, after the service has taken it.
 */
export class FaultyNetwork {
  down = false
  fail500 = false
  dropNextReply = false
  /** Every save the service answered with success, in order. */
  readonly accepted: AcceptedSave[] = []
  private server: http.Server | null = null
  origin = ''

  constructor(private readonly target: () => string) {}

  async start(): Promise<this> {
    this.server = http.createServer((req, res) => this.handle(req, res))
    this.server.keepAliveTimeout = 1000
    await new Promise<void>((ok) => this.server!.listen(0, '127.0.0.1', ok))
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`
    return this
  }

  private handle(req: http.IncomingMessage, res: http.ServerResponse) {
    if (this.down) {
      req.socket.destroy()
      return
    }
    const path = (req.url ?? '').split('?')[0]
    const isSave = path.endsWith('/chapterSaveContent')
    const chunks: Buffer[] = []
    req.on('data', (c: Buffer) => chunks.push(c))
    req.on('error', () => req.socket.destroy())
    req.on('end', () => {
      if (isSave && this.fail500) {
        res.writeHead(500, { 'content-type': 'application/json' })
        res.end(JSON.stringify({ code: 500, msg: '服务异常', data: null }))
        return
      }
      const dropReply = isSave && this.dropNextReply
      if (dropReply) this.dropNextReply = false
      const body = Buffer.concat(chunks)
      const target = new URL(this.target())
      const headers = { ...req.headers, host: target.host, 'content-length': String(body.length) }
      const upstream = http.request(
        { host: target.hostname, port: target.port, method: req.method, path: req.url, headers, agent: false },
        (reply) => {
          const got: Buffer[] = []
          reply.on('data', (c: Buffer) => got.push(c))
          reply.on('error', () => req.socket.destroy())
          reply.on('end', () => {
            const replyBody = Buffer.concat(got)
            if (isSave) this.noteSave(body, reply.statusCode ?? 0, replyBody)
            if (dropReply) {
              req.socket.destroy()
              return
            }
            res.writeHead(reply.statusCode ?? 502, { 'content-type': reply.headers['content-type'] ?? 'application/json' })
            res.end(replyBody)
          })
        },
      )
      upstream.on('error', () => req.socket.destroy())
      upstream.end(body)
    })
  }

  private noteSave(request: Buffer, status: number, reply: Buffer) {
    if (status !== 200) return
    try {
      const envelope = JSON.parse(reply.toString())
      if (envelope?.code !== 200 && envelope?.code !== 1000 && envelope?.code !== '200' && envelope?.code !== '1000') return
      const sent = JSON.parse(request.toString())
      this.accepted.push({ chapterId: Number(sent.id), title: String(sent.title ?? ''), textContent: String(sent.textContent ?? '') })
    } catch {
      // not a JSON save: nothing to note
    }
  }

  async stop(): Promise<void> {
    const server = this.server
    if (!server) return
    server.closeAllConnections()
    await new Promise((done) => server.close(done))
  }
}
