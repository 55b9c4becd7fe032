// One mz-service and one headless browser for a test file: started before its first test, stopped
// after its last, with the author calls bound to that service.
import { afterAll, beforeAll } from 'vitest'
import type { Browser } from 'playwright-core'
import { startService, type RunningService } from './service'
import { launchBrowser } from './browser'
import { api as accountApi, register as registerAuthor, type Tokens } from './accounts'

export interface BrowserSuite {
  readonly service: RunningService
  readonly browser: Browser
  /** One call of the service as the author (POST unless told otherwise). */
  api(tokens: Tokens, path: string, body?: unknown, method?: string): Promise<any>
  /** A newly registered author's tokens. */
  register(): Promise<Tokens>
}

export function serviceAndBrowser(env: Record<string, string> = { MZ_SERVICE_INVITE_REQUIRED: 'false' }): BrowserSuite {
  let service: RunningService | undefined
  let browser: Browser | undefined
  beforeAll(async () => {
    service = await startService({ env })
    browser = await launchBrowser()
  })
  afterAll(async () => {
    await browser?.close()
    await service?.stop()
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
    register: () => registerAuthor(running(service, 'the service').origin),
  }
}
