// Counts the test cases of every JUnit XML file in a folder and prints one line per suite,
// then the closing line "N passed, N failed" (", N skipped" when any were skipped).
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

const dir = process.argv[2]
// Seconds per suite, as scripts/run-tests.sh wrote them ("name seconds" a line).
const seconds = new Map()
if (existsSync(join(dir, 'timings.txt'))) {
  for (const line of readFileSync(join(dir, 'timings.txt'), 'utf8').split('\n')) {
    const [name, s] = line.trim().split(/\s+/)
    if (name && s) seconds.set(name, Number(s))
  }
}
let passed = 0
let failed = 0
let skipped = 0
const failures = []
const unescape = (t) =>
  t.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')
for (const file of readdirSync(dir).filter((f) => f.endsWith('.xml')).sort()) {
  const xml = readFileSync(join(dir, file), 'utf8')
  let p = 0
  let f = 0
  let s = 0
  for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[2] ?? ''
    if (/<(failure|error)\b/.test(body)) {
      f++
      const name = /\bname="([^"]*)"/.exec(m[0])?.[1] ?? '?'
      const cls = /\bclassname="([^"]*)"/.exec(m[0])?.[1] ?? ''
      const why = /<(?:failure|error)\b[^>]*?message="([^"]*)"/.exec(body)?.[1] ?? ''
      failures.push(unescape(`  ${file.replace(/\.xml$/, '')}: ${cls}${cls ? ' › ' : ''}${name}${why ? ` — ${why.slice(0, 300)}` : ''}`))
    }
    else if (/<skipped\b/.test(body) || /status="(notrun|disabled|skipped)"/.test(m[0])) s++
    else p++
  }
  const name = file.replace(/\.xml$/, '')
  const took = seconds.has(name) ? ` (${seconds.get(name)} s)` : ''
  console.log(`${name}: ${p} passed, ${f} failed${s ? `, ${s} skipped` : ''}${took}`)
  passed += p
  failed += f
  skipped += s
}
if (failures.length) {
  console.log('failed:')
  for (const line of failures) console.log(line)
}
if (passed + failed === 0) {
  console.log('no test results found')
  process.exit(1)
}
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`)
process.exit(failed > 0 ? 1 : 0)
