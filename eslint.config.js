// ESLint over the interface (ui/) and the end-to-end and sync suites (tests/e2e/, tests/sync/). Besides the usual
// TypeScript and Vue checks it holds the interface's layers to one direction:
//   shell → features (writing, bible, ai, market, account) → local → core
// A feature does not reach into another feature or the shell; ui/local and every feature are
// entered only through their index.ts.
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import vue from 'eslint-plugin-vue'
import importX from 'eslint-plugin-import-x'
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript'

const FEATURES = ['writing', 'bible', 'ai', 'market', 'account']
const SHELL = ['./ui/shell', './ui/App.vue', './ui/main.ts']

const layerZones = [
  // core is the bottom layer: it imports no other layer.
  {
    target: './ui/core',
    from: ['./ui/local', ...SHELL, ...FEATURES.map((f) => `./ui/${f}`)],
    message: 'ui/core is the bottom layer; what several layers need belongs in core itself.',
  },
  // local serves the features; it knows neither them nor the shell.
  {
    target: './ui/local',
    from: [...SHELL, ...FEATURES.map((f) => `./ui/${f}`)],
    message: 'ui/local imports only ui/core.',
  },
  ...FEATURES.flatMap((feature) => [
    {
      target: `./ui/${feature}`,
      from: [...SHELL, ...FEATURES.filter((f) => f !== feature).map((f) => `./ui/${f}`)],
      message: 'A feature imports neither the shell nor another feature; what they share belongs in ui/core.',
    },
    {
      target: `./ui/${feature}`,
      from: './ui/local',
      except: ['./index.ts'],
      message: "ui/local is entered only through its index ('@/local').",
    },
  ]),
  {
    target: SHELL,
    from: './ui/local',
    except: ['./index.ts'],
    message: "ui/local is entered only through its index ('@/local').",
  },
  ...FEATURES.map((feature) => ({
    target: SHELL,
    from: `./ui/${feature}`,
    except: ['./index.ts'],
    message: `The shell takes a feature's pages and settings tabs from its index ('@/${feature}').`,
  })),
]

export default tseslint.config(
  { ignores: ['ui/dist/**', 'build/**', 'node_modules/**', 'test-results/**'] },
  {
    files: ['ui/**/*.{ts,vue}', 'tests/e2e/**/*.ts', 'tests/sync/**/*.ts'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, ...vue.configs['flat/essential']],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      parserOptions: { parser: tseslint.parser, extraFileExtensions: ['.vue'] },
    },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: 'ui/tsconfig.json' })],
    },
    rules: {
      // TypeScript (vue-tsc) checks names; the rule does not know the DOM's or Node's globals.
      'no-undef': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      // Pages are named after their route ("HomePage"); one-word names are the layout's own.
      'vue/multi-word-component-names': 'off',
      'import-x/no-restricted-paths': ['error', { zones: layerZones }],
    },
  },
  {
    // Tests read raw JSON from the service, WebDriver and fake hosts, and patch browser globals;
    // typing every such reply would restate the data the test checks.
    files: ['**/*.test.ts', 'ui/*/testing/**', 'tests/e2e/**', 'tests/sync/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
)
