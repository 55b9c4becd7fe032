// One mz-service and one headless browser for a test file: started before its first test, stopped
// after its last, with the author calls bound to that service. Every browser test file starts
// here; a test that needs a second service with other settings starts it with startService.
import { rmSync } from 'node:fs'
import { afterAll, beforeAll } from 'vitest'
import type { Browser } from 'playwright-core'
import { startService, type RunningService } from './service'
import { launchBrowser } from './browser'
import { api as accountApi, register as registerAuthor, type Credentials, type Tokens } from './accounts'

export interface BrowserSuite {
  readonly service: RunningService
  readonly browser: Browser
  /** One call of the service as the author (POST unless told otherwise). */
  api(tokens: Tokens, path: string, body?: unknown, method?: string): Promise<any>
  /** A newly registered author's tokens; with credentials, an author who can sign in with them. */
  register(credentials?: Credentials): Promise<Tokens>
  /**
   * Stops the service and starts it again on the same port with the same data folder, after a
   * pause in which pages meet a service that is down.
   */
  restartService(pauseMs?: number): Promise<RunningService>
}

export function serviceAndBrowser(env: Record<string, string> = { MZ_SERVICE_INVITE_REQUIRED: 'false' }): BrowserSuite {
  let service: RunningService | undefined
  let browser: Browser | undefined
  // A restarted service was handed the first one's folder, so the suite removes it at the end.
  let restartedData: string | null = null
  beforeAll(async () => {
    service = await startService({ env })
    browser = await launchBrowser()
  })
  afterAll(async () => {
    await browser?.close()
    await service?.stop()
    if (restartedData) rmSync(restartedData, { recursive: true, force: true })
  })
  const running = <T>(value: T | undefined, what: string): T => {
    if (value === undefined) throw new Error(`${what} is not started: use it inside a test`)
    return value
  }
  return {
    get service() {
      return running(service, 'the service')
    },
    get browser() {
      return running(browser, 'the browser')
    },
    api: (tokens, path, body, method = 'POST') => accountApi(running(service, 'the service').origin, tokens, path, body, method),
    register: (credentials) => registerAuthor(running(service, 'the service').origin, credentials),
    async restartService(pauseMs = 1500) {
      const old = running(service, 'the service')
      const port = new URL(old.origin).port
      await old.stop({ keepData: true })
      restartedData = old.dataDir
      await new Promise((r) => setTimeout(r, pauseMs))
      service = await startService({ env, dataDir: old.dataDir, port: Number(port) })
      return service
    },
  }
}
