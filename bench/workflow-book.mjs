// Book builder benchmark (figures only, no verdict): a whole offline run from a one-line idea to a
// built book of 3 volumes x 20 outlined chapters, through the calls the builder page makes (create
// the draft, each step's generation with the strict save before it and the auto-save after it, the
// build, and the volume tree the workbench then reads). Prints the wall time of a run (p50/max over
// RUNS runs, default 10) and each call's share.
// usage: node bench/workflow-book.mjs [runs]
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { performance } from 'node:perf_hooks'

const runs = Number(process.argv[2] ?? 10)
const bin = process.env.MZ_SERVICE_BIN
const data = mkdtempSync(join(tmpdir(), 'mz-bench-wfbook-'))
const child = spawn(bin, ['--port', '0', '--data', data], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, MZ_AI_RATE_LIMIT: '100000' },
})
const line = await new Promise((ok, fail) => {
  createInterface({ input: child.stdout }).once('line', ok)
  child.once('exit', (c) => fail(new Error(`mz-service exited (${c})`)))
})
const origin = /listening on (\S+)/.exec(line)[1].replace(/\/$/, '')

const spent = new Map()
let token = ''
async function call(label, path, body, method = 'POST') {
  const t0 = performance.now()
  const res = await fetch(`${origin}/api${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: token } : {}) },
    body: method === 'POST' ? JSON.stringify(body ?? {}) : undefined,
  })
  const env = await res.json()
  const ms = performance.now() - t0
  spent.set(label, (spent.get(label) ?? 0) + ms)
  if (env.code !== 200) throw new Error(`${path}: ${env.msg}`)
  return env.data
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]

async function oneRun(n) {
  const t0 = performance.now()
  const draft = await call('draftCreate', '/writing/workflow/draftCreate', {})
  const id = draft.id
  const snap = { currentStep: 1, ideaText: '' }
  const assist = async (scene, query) => {
    await call('draftSave (strict, before a call)', '/writing/workflow/draftSave', { id, ...snap })
    const answer = await call(`assist ${scene}`, '/writing/workflow/assist', { scene, draftId: id, variables: { query } })
    await call('draftInfo (after a call)', `/writing/workflow/draftInfo?id=${id}`, null, 'GET')
    return answer
  }
  const save = async (patch) => {
    Object.assign(snap, patch)
    await call('draftSave (auto-save)', '/writing/workflow/draftSave', { id, ...patch })
  }
  const idea = await assist('workflow_idea', `第${n}个脑洞：会写代码的修仙者`)
  await save({ ideaText: idea.text, ideaMeta: idea.meta, currentStep: 2 })
  const genre = await assist('workflow_genre', idea.text)
  await save({ genreData: { ...genre.options[0], perspective: 'third' }, currentStep: 3 })
  const market = await assist('workflow_market', idea.text)
  await save({ marketData: market, currentStep: 4 })
  const world = await assist('workflow_world', idea.text)
  await save({
    worldData: { powerSource: world.powerSources[0], socialOrder: world.socialOrders[0], levelSystem: world.levelSystem, meta: world.meta },
    currentStep: 5,
  })
  const roles = await assist('workflow_roles', idea.text)
  await save({ rolesData: roles, currentStep: 6 })
  const outline = await assist('workflow_outline', idea.text)
  await save({ outlineData: outline })
  const built = await call('draftBuild', '/writing/workflow/draftBuild', { id })
  const tree = await call('volumeTree', `/writing/volume/volumeTree?bookId=${built.id}`, null, 'GET')
  const chapters = tree.reduce((k, v) => k + v.children.length, 0)
  if (tree.length !== 3 || chapters !== 60 || !tree[0].children[0].planMeta) throw new Error('the built book is not 3 x 20 with plans')
  return performance.now() - t0
}

try {
  token = (await call('register', '/user/login/register', { phone: '13900000042', password: 'bench-pass-1', loginPlatform: 'web' })).token
  spent.clear()
  await oneRun(0) // warm-up
  spent.clear()
  const walls = []
  for (let i = 1; i <= runs; i++) walls.push(await oneRun(i))
  walls.sort((a, b) => a - b)
  const total = walls.reduce((a, b) => a + b, 0)
  console.log(`book builder, idea to a built book of 3 x 20 chapters (offline writer, ${runs} runs): ` +
    `p50 ${pct(walls, 50).toFixed(1)} ms, max ${walls[walls.length - 1].toFixed(1)} ms per run`)
  for (const [label, ms] of [...spent].sort((a, b) => b[1] - a[1]))
    console.log(`  ${label.padEnd(36)} ${(ms / runs).toFixed(1).padStart(7)} ms per run  ${((100 * ms) / total).toFixed(1).padStart(5)} %`)
} finally {
  child.kill('SIGTERM')
  await new Promise((r) => child.once('exit', r))
  rmSync(data, { recursive: true, force: true })
}
