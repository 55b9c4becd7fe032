import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Chapter sync between two machines of one author, against a real mz-service that the tests
// start, kill and start again: the chapter session module, the fixed sequences of past losses and
// the randomised run (budget from MZ_SYNC_FUZZ_SEEDS / MZ_SYNC_FUZZ_STEPS; scripts/run-fuzz.sh
// runs a long one).
const repoRoot = fileURLToPath(new URL('../..', import.meta.url))

export default defineConfig({
  root: repoRoot,
  plugins: [vue()],
  resolve: { alias: { '@': fileURLToPath(new URL('../../ui', import.meta.url)) } },
  test: {
    environment: 'node',
    include: ['tests/sync/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
    pool: 'forks',
  },
})
