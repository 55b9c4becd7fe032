import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const uiRoot = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  root: uiRoot,
  base: '/',
  // The logo and favicon are served at the root; the font and background are imported by the shell.
  publicDir: fileURLToPath(new URL('../assets/public', import.meta.url)),
  plugins: [vue()],
  resolve: {
    alias: { '@': uiRoot },
  },
  server: { port: 4414, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: fileURLToPath(new URL('./dist', import.meta.url)),
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 2048,
  },
})
