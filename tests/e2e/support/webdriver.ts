// A small W3C WebDriver client over fetch, enough to drive WebKitWebDriver: sessions, windows,
// navigation and scripts.
import { spawn, type ChildProcess } from 'node:child_process'
import { createServer } from 'node:net'

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`)
  }
}

export interface WindowRect {
  x: number
  y: number
  width: number
  height: number
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : 0
      server.close(() => resolve(port))
    })
  })
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

// Polls `probe` until it answers something other than undefined/false, or fails after `timeoutMs`.
export async function waitFor<T>(probe: () => Promise<T>, what: string, timeoutMs = 15000): Promise<T> {
  const until = Date.now() + timeoutMs
  let last: unknown
  for (;;) {
    try {
      const value = await probe()
      if (value !== undefined && value !== false && value !== null) return value
    } catch (e) {
      last = e
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`)
    await sleep(100)
  }
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  let json: any
  try {
    json = JSON.parse(text)
  } catch {
    throw new WebDriverError(res.status, 'invalid response', text.slice(0, 500))
  }
  const value = json?.value
  if (!res.ok) {
    throw new WebDriverError(res.status, value?.error ?? 'unknown error', value?.message ?? text.slice(0, 500))
  }
  return value
}

export class WebDriverServer {
  private constructor(
    readonly base: string,
    private readonly child: ChildProcess,
    private readonly log: string[],
  ) {}

  // Starts WebKitWebDriver on a free loopback port; `env` is what the browser it launches sees.
  static async start(env: NodeJS.ProcessEnv, binary = 'WebKitWebDriver'): Promise<WebDriverServer> {
    const port = await freePort()
    const log: string[] = []
    const child = spawn(binary, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    child.stdout?.on('data', (d) => log.push(String(d)))
    child.stderr?.on('data', (d) => log.push(String(d)))
    const server = new WebDriverServer(`http://127.0.0.1:${port}`, child, log)
    await waitFor(async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${log.join('')}`)
      const status = await request(server.base, 'GET', '/status')
      return status?.ready === true
    }, 'WebKitWebDriver to start')
    return server
  }

  get pid(): number | undefined {
    return this.child.pid
  }

  output(): string {
    return this.log.join('')
  }

  async newSession(capabilities: Record<string, unknown>): Promise<Session> {
    const value = await request(this.base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } })
    return new Session(this.base, value.sessionId)
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return
    const exited = new Promise((r) => this.child.once('exit', r))
    this.child.kill('SIGTERM')
    await Promise.race([exited, sleep(3000)])
    if (this.child.exitCode === null) this.child.kill('SIGKILL')
  }
}

export class Session {
  constructor(
    readonly base: string,
    readonly id: string,
  ) {}

  private call(method: string, path: string, body?: unknown) {
    return request(this.base, method, `/session/${this.id}${path}`, body)
  }

  delete(): Promise<void> {
    return request(this.base, 'DELETE', `/session/${this.id}`)
  }

  navigate(url: string): Promise<void> {
    return this.call('POST', '/url', { url })
  }
  url(): Promise<string> {
    return this.call('GET', '/url')
  }
  title(): Promise<string> {
    return this.call('GET', '/title')
  }
  refresh(): Promise<void> {
    return this.call('POST', '/refresh', {})
  }

  windowHandle(): Promise<string> {
    return this.call('GET', '/window')
  }
  windowHandles(): Promise<string[]> {
    return this.call('GET', '/window/handles')
  }
  switchToWindow(handle: string): Promise<void> {
    return this.call('POST', '/window', { handle })
  }
  windowRect(): Promise<WindowRect> {
    return this.call('GET', '/window/rect')
  }
  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.call('POST', '/window/rect', rect)
  }

  execute<T = any>(script: string, ...args: unknown[]): Promise<T> {
    return this.call('POST', '/execute/sync', { script, args })
  }
  // The script gets its arguments, then the callback as the last one.
  executeAsync<T = any>(script: string, ...args: unknown[]): Promise<T> {
    return this.call('POST', '/execute/async', { script, args })
  }

  /** The first element matching `css` (its WebDriver reference). */
  async findElement(css: string): Promise<string> {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css })
    return found['element-6066-11e4-a52e-4f735466cecf'] as string
  }
  /** A real pointer click on the element's centre. */
  clickElement(element: string): Promise<void> {
    return this.call('POST', `/element/${element}/click`, {})
  }

  timeouts(t: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.call('POST', '/timeouts', t)
  }
}
