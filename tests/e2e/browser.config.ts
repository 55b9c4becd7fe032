import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'

// Browser end-to-end suite: the built interface (ui/dist) served by a real mz-service on
// loopback, driven through Debian's Chromium. Every file starts its own service (free port, own
// data folder) and its own browser, so MZ_E2E_FILES=2 runs two files at a time on a machine with
// cores to spare. By default they run one after another: on two cores, with the desktop suite
// beside this one, two files at a time slowed the timing-bound desktop tests past their limits.
const repoRoot = fileURLToPath(new URL('../..', import.meta.url))
const files = Math.max(1, Number(process.env.MZ_E2E_FILES ?? 1) || 1)

export default defineConfig({
  root: repoRoot,
  resolve: { alias: { '@': fileURLToPath(new URL('../../ui', import.meta.url)) } },
  test: {
    environment: 'node',
    include: ['tests/e2e/browser/**/*.test.ts'],
    fileParallelism: files > 1,
    maxWorkers: files,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    pool: 'forks',
  },
})
