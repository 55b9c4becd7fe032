// Renders the program's pictures from their SVG sources with the headless Chromium of the build
// machine: the logo (PNG), the background (JPEG), the favicon (the logo's SVG itself) and the
// desktop icons of the Linux package (icons/NNxNN.png; 256 is the 128-pixel icon at double density).
// usage: node assets/scripts/render-images.mjs
import { copyFileSync, readFileSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const assets = join(dirname(fileURLToPath(import.meta.url)), '..')
const browser = await chromium.launch({
  executablePath: process.env.MZ_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  headless: true,
})

async function render(svgFile, width, height, out, type, omitBackground) {
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 })
  const svg = readFileSync(join(assets, 'src', svgFile), 'utf8')
  await page.setContent(
    `<html><body style="margin:0;background:transparent">${svg.replace('<svg ', `<svg style="display:block;width:${width}px;height:${height}px" `)}</body></html>`,
  )
  await page.screenshot({
    path: join(assets, out),
    type,
    quality: type === 'jpeg' ? 80 : undefined,
    omitBackground,
    clip: { x: 0, y: 0, width, height },
  })
  await page.close()
  console.log(`${out}: ${(statSync(join(assets, out)).size / 1024).toFixed(0)} KB`)
}

try {
  await render('logo.svg', 256, 256, 'public/logo.png', 'png', true)
  await render('background.svg', 1920, 1080, 'background.jpg', 'jpeg', false)
  for (const size of [32, 128, 256]) await render('logo.svg', size, size, `icons/${size}x${size}.png`, 'png', true)
  copyFileSync(join(assets, 'src', 'logo.svg'), join(assets, 'public', 'favicon.svg'))
  console.log('public/favicon.svg: copied from src/logo.svg')
} finally {
  await browser.close()
}
