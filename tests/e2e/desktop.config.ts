import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'

// Desktop end-to-end suite: the real host binary driven by WebKitWebDriver. It needs a display
// and a session bus (scripts/run-tests.sh runs it under xvfb-run and dbus-run-session). Files run
// one after another: each starts its own host with its own HOME.
const repoRoot = fileURLToPath(new URL('../..', import.meta.url))

export default defineConfig({
  root: repoRoot,
  test: {
    environment: 'node',
    include: ['tests/e2e/desktop/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
    pool: 'forks',
  },
})
