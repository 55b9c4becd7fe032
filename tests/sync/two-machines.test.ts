// The randomised run: seeds of random steps by two machines of one author (one on each chapter
// store back end) against one real service that is killed and started again along the way. A
// seed fails when a marker of typed text vanishes (named with the step where it went) or when the
// machines cannot settle; the seed is printed so that it can be run again alone:
//   MZ_SYNC_FUZZ_SEED=1234 MZ_SYNC_FUZZ_STEPS=300 npx vitest run --config tests/sync/vitest.config.ts two-machines
// and MZ_SYNC_FUZZ_SHRINK=1 shrinks its steps to a short sequence.
import { describe, expect, it } from 'vitest'
import { describeStep, generateSteps, runScenario, shrinkSteps } from './harness/scenario'

const env = process.env
// The short budget of `make test`: about a minute on a shared machine, new seeds every run.
const steps = Number(env.MZ_SYNC_FUZZ_STEPS ?? 150)
const oneSeed = env.MZ_SYNC_FUZZ_SEED ? Number(env.MZ_SYNC_FUZZ_SEED) : null
const seeds = oneSeed !== null ? [oneSeed] : Array.from({ length: Number(env.MZ_SYNC_FUZZ_SEEDS ?? 20) }, (_, i) => Number(env.MZ_SYNC_FUZZ_FIRST ?? Date.now() % 1_000_000) + i)
// Seeds run side by side, each with its own service, machines and network.
const parallel = Math.max(1, Number(env.MZ_SYNC_FUZZ_PARALLEL ?? 2))
// No new seed starts after this long (0: run them all); the long run of make fuzz sets 0.
const budgetMs = Number(env.MZ_SYNC_FUZZ_BUDGET_MS ?? (env.MZ_SYNC_FUZZ_SEEDS ? 0 : 50_000))

describe('two machines of one author, randomised', () => {
  it(`loses no typed text over ${seeds.length} seeds of ${steps} steps`, { timeout: 0 }, async () => {
    const started = Date.now()
    const failures: string[] = []
    let ran = 0
    let kills = 0
    let next = 0
    const worker = async () => {
      while (next < seeds.length && failures.length === 0) {
        if (budgetMs && Date.now() - started > budgetMs) return
        const seed = seeds[next++]
        const list = generateSteps(seed, steps)
        const outcome = await runScenario({}, list)
        ran += 1
        kills += outcome.kills ?? 0
        if (outcome.ok) continue
        let report = `seed ${seed} (${steps} steps): ${outcome.error?.message}`
        if (env.MZ_SYNC_FUZZ_SHRINK) {
          const upTo = outcome.stepIndex !== undefined && outcome.stepIndex >= 0 ? outcome.stepIndex + 1 : list.length
          const short = await shrinkSteps({}, list.slice(0, upTo), (line) => console.log(line))
          report += `\nshrunk to ${short.length} steps:\n${short.map((s) => `  ${describeStep(s)}`).join('\n')}`
        }
        console.error(report)
        failures.push(report)
      }
    }
    await Promise.all(Array.from({ length: parallel }, worker))
    console.log(
      `two-machine run: ${ran} seeds of ${steps} steps (from seed ${seeds[0]}), ${kills} service kills, ${Math.round((Date.now() - started) / 1000)} s`,
    )
    expect(failures, failures.join('\n\n')).toEqual([])
  })
})
