import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'

// Browser end-to-end suite: the built interface (ui/dist) served by a real mz-service on
// loopback, driven through Debian's Chromium. Files run one after another: the machine is small
// and every file starts its own service and browser.
const repoRoot = fileURLToPath(new URL('../..', import.meta.url))

export default defineConfig({
  root: repoRoot,
  resolve: { alias: { '@': fileURLToPath(new URL('../../ui', import.meta.url)) } },
  test: {
    environment: 'node',
    include: ['tests/e2e/browser/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    pool: 'forks',
  },
})
