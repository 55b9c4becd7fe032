// Debian's Chromium driven by playwright-core, headless, with everything that would reach the
// network on its own switched off.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'

export const CHROMIUM_PATH = process.env.MZ_CHROMIUM ?? '/usr/bin/chromium'

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true })
}

export interface OpenPageOptions {
  /** Local storage entries written before any script of the interface runs. */
  localStorage?: Record<string, string>
  viewport?: { width: number; height: number }
  /** The system's reduced-motion preference: the interface then draws every state at once. */
  reducedMotion?: 'reduce' | 'no-preference'
}

/** A fresh context (own storage) with one page; console errors are collected on `errors`. */
export async function openPage(
  browser: Browser,
  origin: string,
  opts: OpenPageOptions = {},
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await browser.newContext({
    baseURL: origin,
    viewport: opts.viewport ?? { width: 1440, height: 900 },
    locale: 'zh-CN',
    reducedMotion: opts.reducedMotion ?? 'no-preference',
  })
  if (opts.localStorage) {
    await context.addInitScript((entries: Record<string, string>) => {
      // Only once per context: later reloads must see what the page itself stored.
      if (sessionStorage.getItem('__mz_e2e_seeded')) return
      sessionStorage.setItem('__mz_e2e_seeded', '1')
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    }, opts.localStorage)
  }
  const page = await context.newPage()
  const errors: string[] = []
  page.on('pageerror', (err) => errors.push(String(err)))
  return { context, page, errors }
}
