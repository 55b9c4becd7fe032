import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'

// Browser end-to-end suite: the built interface (ui/dist) served by a real mz-service on
// loopback, driven through Debian's Chromium. Every file starts its own service (free port, own
// data folder) and its own browser, so two files run at a time: much of a file's time is spent
// waiting on the service, the page or a timer, which the other file fills. MZ_E2E_FILES=1 runs
// them one after another.
const repoRoot = fileURLToPath(new URL('../..', import.meta.url))
const files = Math.max(1, Number(process.env.MZ_E2E_FILES ?? 2) || 1)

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
