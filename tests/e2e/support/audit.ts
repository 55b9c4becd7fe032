// What a look at one state of the interface checks: axe-core's WCAG A and AA rules (colour
// contrast included) over the page or one dialog, and that no element is drawn in the component
// library's own primary or success colours, and that a dialog or menu fits the window. A screenshot
// of the state is kept for a person to see.
import { mkdirSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import type { Locator, Page } from 'playwright-core'
import { repoRoot } from './service'

const require = createRequire(import.meta.url)
const AXE_SCRIPT = require.resolve('axe-core/axe.min.js')

export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']

/**
 * Rules left out of the pass, each with the reason. Every other WCAG A/AA rule fails the pass.
 */
export const AXE_RULES_OFF: Record<string, string> = {}

/** The library's primary and success colours at every level it derives (light and dark mode). */
export const LIBRARY_DEFAULTS = [
  '#409eff', '#79bbff', '#a0cfff', '#c6e2ff', '#d9ecff', '#ecf5ff', '#337ecc',
  '#67c23a', '#95d475', '#b3e19d', '#d1edc4', '#e1f3d8', '#f0f9eb', '#529b2e',
  '#3375b9', '#2a598a', '#213d5b', '#1d3043', '#18222b', '#66b1ff',
  '#4e8e2f', '#3e6b27', '#2d481f', '#25371c', '#1c2518', '#85ce61',
]

export const RESULTS_DIR = join(repoRoot, 'test-results', 'looks')

export interface AuditFinding {
  state: string
  kind: 'axe' | 'library-colour' | 'layout'
  detail: string
}

/** Waits until no finite animation or transition runs (spinners loop forever and are ignored). */
export async function settle(page: Page): Promise<void> {
  await page.waitForFunction(
    () =>
      document.getAnimations().every((a) => {
        if (a.playState !== 'running') return true
        const timing = a.effect?.getComputedTiming()
        return timing?.iterations === Infinity
      }),
    undefined,
    { timeout: 5_000, polling: 50 },
  ).catch(() => undefined)
}

/** Marks the element as this look's scope and returns a selector for it. */
export async function scopeOf(locator: Locator, name: string): Promise<string> {
  await locator.evaluate((el, n) => el.setAttribute('data-audit-scope', n), name)
  return `[data-audit-scope="${name}"]`
}

async function runAxe(page: Page, scope: string | null): Promise<string[]> {
  const present = await page.evaluate(() => typeof (window as unknown as { axe?: unknown }).axe === 'object')
  if (!present) await page.addScriptTag({ path: AXE_SCRIPT })
  const rules = Object.fromEntries(Object.keys(AXE_RULES_OFF).map((id) => [id, { enabled: false }]))
  return page.evaluate(
    async ({ scope, tags, rules }) => {
      const axe = (window as unknown as { axe: { run: (ctx: unknown, opts: unknown) => Promise<any> } }).axe
      const result = await axe.run(scope ? { include: [scope] } : document, {
        runOnly: { type: 'tag', values: tags },
        resultTypes: ['violations'],
        rules,
      })
      return (result.violations as any[]).map((v) => {
        const nodes = (v.nodes as any[]).slice(0, 4).map((n) => `${(n.target as string[]).join(' ')} :: ${String(n.failureSummary ?? '').replace(/\s+/g, ' ').slice(0, 240)}`)
        return `${v.id} (${v.impact}) ${v.help} [${v.nodes.length}] ${nodes.join(' | ')}`
      })
    },
    { scope, tags: AXE_TAGS, rules },
  )
}

/** Elements (and their ::before / ::after) in the scope drawn in one of the library's colours. */
export async function libraryColours(page: Page, scope: string | null): Promise<string[]> {
  return page.evaluate(
    ({ scope, defaults }) => {
      const wanted = new Set(
        defaults.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(',')),
      )
      const root = scope ? document.querySelector(scope) : document.documentElement
      if (!root) return [`scope ${scope} not found`]
      const props = ['color', 'background-color', 'border-top-color', 'border-right-color', 'border-bottom-color', 'border-left-color', 'outline-color', 'box-shadow', 'fill', 'stroke', 'text-decoration-color', 'background-image']
      const hits = new Set<string>()
      const name = (el: Element) => {
        const cls = typeof el.className === 'string' ? el.className.trim().split(/\s+/).slice(0, 3).join('.') : ''
        return `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${cls ? '.' + cls : ''}`
      }
      for (const el of [root, ...root.querySelectorAll('*')]) {
        // A swatch shows a colour the author picks (a cover's tone), not the library's styling.
        if (el.hasAttribute('data-colour-swatch')) continue
        for (const pseudo of [null, '::before', '::after']) {
          const cs = getComputedStyle(el, pseudo)
          if (pseudo && (cs.content === 'none' || cs.content === 'normal')) continue
          for (const p of props) {
            for (const m of cs.getPropertyValue(p).matchAll(/rgba?\(([^)]+)\)/g)) {
              const [r, g, b] = m[1].split(/[\s,/]+/).map(Number)
              if (wanted.has(`${r},${g},${b}`)) hits.add(`${name(el)}${pseudo ?? ''} ${p}: ${m[0]}`)
            }
          }
        }
      }
      return [...hits]
    },
    { scope, defaults: LIBRARY_DEFAULTS },
  )
}

/**
 * A dialog, menu or panel that does not fit the window: the box (a dialog's own box inside its
 * overlay) and its footer must lie inside the viewport, so that no button is below the fold.
 */
export async function outsideWindow(page: Page, scope: string): Promise<string[]> {
  return page.evaluate((scope) => {
    const root = document.querySelector(scope)
    if (!root) return [`scope ${scope} not found`]
    const box = root.querySelector('.el-dialog, .el-message-box') ?? root
    const out: string[] = []
    for (const el of [box, box.querySelector('.el-dialog__footer, .el-message-box__btns')]) {
      if (!el) continue
      const r = el.getBoundingClientRect()
      if (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1) {
        out.push(`${el.className} at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}×${innerHeight}`)
      }
    }
    return out
  }, scope)
}

export interface Look {
  /** Folder under test-results/looks for this run's screenshots. */
  folder: string
  findings: AuditFinding[]
  count: number
  /**
   * Whether buttons are also looked at hovered and focused. Their colours follow the theme, not the
   * window's size, so one size per theme is enough.
   */
  buttons: boolean
  /** Milliseconds spent settling, on screenshots, in axe, in the colour scan and on hovered buttons. */
  ms: { settle: number; shot: number; axe: number; scan: number; buttons: number }
}

export function newLook(folder: string, opts: { buttons: boolean }): Look {
  rmSync(join(RESULTS_DIR, folder), { recursive: true, force: true })
  mkdirSync(join(RESULTS_DIR, folder), { recursive: true })
  return { folder, findings: [], count: 0, buttons: opts.buttons, ms: { settle: 0, shot: 0, axe: 0, scan: 0, buttons: 0 } }
}

async function timed<T>(look: Look, key: keyof Look['ms'], work: () => Promise<T>): Promise<T> {
  const start = Date.now()
  try {
    return await work()
  } finally {
    look.ms[key] += Date.now() - start
  }
}

/**
 * One state: settles, saves a screenshot, runs axe over the scope (the whole page without one)
 * and looks for the library's colours there. With `buttons` (and where the look takes buttons), the
 * first enabled primary and plain button of the scope are also looked at hovered and focused.
 */
export async function lookAt(page: Page, look: Look, state: string, scope: string | null = null, opts: { buttons?: boolean } = {}): Promise<void> {
  await timed(look, 'settle', () => settle(page))
  look.count += 1
  const file = join(RESULTS_DIR, look.folder, `${String(look.count).padStart(2, '0')}-${state}.png`)
  mkdirSync(dirname(file), { recursive: true })
  await timed(look, 'shot', () => page.screenshot({ path: file }))
  for (const detail of await timed(look, 'axe', () => runAxe(page, scope))) look.findings.push({ state, kind: 'axe', detail })
  for (const detail of await timed(look, 'scan', () => libraryColours(page, scope))) look.findings.push({ state, kind: 'library-colour', detail })
  if (scope) for (const detail of await outsideWindow(page, scope)) look.findings.push({ state, kind: 'layout', detail })
  if (opts.buttons && look.buttons) await timed(look, 'buttons', () => lookAtButtons(page, look, state, scope))
}

/** The first enabled primary and plain button of the scope, hovered and then focused. */
async function lookAtButtons(page: Page, look: Look, state: string, scope: string | null): Promise<void> {
  const within = scope ? page.locator(scope) : page.locator('body')
  for (const selector of ['.el-button--primary:not(.is-disabled)', '.el-button:not(.el-button--primary):not(.is-disabled):not(.is-text):not(.is-link)']) {
    const button = within.locator(selector).filter({ visible: true }).first()
    if ((await button.count()) === 0) continue
    const mark = await scopeOf(button, `${state}-button`)
    await button.hover()
    await settle(page)
    for (const detail of await libraryColours(page, mark)) look.findings.push({ state: `${state} (hover)`, kind: 'library-colour', detail })
    await page.mouse.move(1, 1)
    await button.focus()
    await settle(page)
    for (const detail of await libraryColours(page, mark)) look.findings.push({ state: `${state} (focus)`, kind: 'library-colour', detail })
    await page.mouse.move(1, 1)
  }
}

export function describeFindings(findings: AuditFinding[]): string[] {
  return findings.map((f) => `${f.state} — ${f.kind}: ${f.detail}`)
}
