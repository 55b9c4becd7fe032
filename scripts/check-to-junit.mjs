// Runs one static check (ESLint, vue-tsc) and records it as one JUnit test case, so that the test
// summary counts it like every other suite. Usage:
//   node scripts/check-to-junit.mjs OUTPUT.xml NAME COMMAND [ARGS...]
// The case fails when the command exits non-zero; its output (the findings) becomes the failure
// text and is printed as well.
import { spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'

const [output, name, command, ...args] = process.argv.slice(2)
if (!output || !name || !command) {
  console.error('usage: check-to-junit.mjs OUTPUT.xml NAME COMMAND [ARGS...]')
  process.exit(2)
}

const started = Date.now()
const run = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 })
const seconds = ((Date.now() - started) / 1000).toFixed(3)
const text = `${run.stdout ?? ''}${run.stderr ?? ''}${run.error ? String(run.error) : ''}`.trim()
if (text) console.log(text)
const ok = run.status === 0 && !run.error

const escape = (t) =>
  t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;')
// The summary shows the failure message; the first finding is the most useful line for it.
const firstFinding = text.split('\n').find((line) => /error|warning|✖/i.test(line)) ?? `exit status ${run.status}`
const body = ok
  ? ''
  : `<failure message="${escape(firstFinding.trim())}">${escape(text || `exit status ${run.status}`)}</failure>`
writeFileSync(
  output,
  `<?xml version="1.0" encoding="UTF-8"?>\n` +
    `<testsuites><testsuite name="${escape(name)}" tests="1" failures="${ok ? 0 : 1}" time="${seconds}">` +
    `<testcase classname="static" name="${escape(name)}" time="${seconds}">${body}</testcase>` +
    `</testsuite></testsuites>\n`,
)
process.exit(ok ? 0 : 1)
