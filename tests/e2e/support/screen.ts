// Real X screenshots of the test display (ImageMagick's `import`), so a test can tell a window
// that shows something from one that paints a single flat colour.
import { execFileSync, spawn } from 'node:child_process'

export interface Region {
  x: number
  y: number
  width: number
  height: number
}

export interface Picture {
  width: number
  height: number
  /** RGB, three bytes per pixel, row after row. */
  rgb: Buffer
}

/** The screen of $DISPLAY as it is shown now, or the part of it inside `region`. */
export function captureScreen(region?: Region, display = process.env.DISPLAY): Picture {
  if (!display) throw new Error('no DISPLAY to take a screenshot of')
  const area = region
    ? ['-crop', `${Math.round(region.width)}x${Math.round(region.height)}+${Math.round(region.x)}+${Math.round(region.y)}`, '+repage']
    : []
  const ppm = execFileSync('import', ['-display', display, '-window', 'root', ...area, '-depth', '8', 'ppm:-'], {
    maxBuffer: 256 * 1024 * 1024,
  })
  return parsePpm(ppm)
}

/** A binary PPM (P6, maximum value 255). */
export function parsePpm(data: Buffer): Picture {
  const fields: string[] = []
  let i = 0
  while (fields.length < 4) {
    while (i < data.length && /\s/.test(String.fromCharCode(data[i]))) i++
    if (data[i] === 0x23) {
      while (i < data.length && data[i] !== 0x0a) i++
      continue
    }
    let token = ''
    while (i < data.length && !/\s/.test(String.fromCharCode(data[i]))) token += String.fromCharCode(data[i++])
    fields.push(token)
  }
  i++ // the single white space character before the pixels
  const [magic, w, h, max] = fields
  if (magic !== 'P6' || max !== '255') throw new Error(`not an 8-bit binary PPM: ${fields.join(' ')}`)
  const width = Number(w)
  const height = Number(h)
  const rgb = data.subarray(i, i + width * height * 3)
  if (rgb.length !== width * height * 3) throw new Error('truncated PPM')
  return { width, height, rgb }
}

export interface ColourStats {
  pixels: number
  /** Number of different colours. */
  colours: number
  /** Share (0..1) of the pixels that have the most frequent colour. */
  dominantShare: number
}

export function colourStats(picture: Picture): ColourStats {
  const counts = new Map<number, number>()
  const { rgb } = picture
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    const key = (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]
    counts.set(key, (counts.get(key) ?? 0) + 1)
  }
  const pixels = rgb.length / 3
  let top = 0
  for (const n of counts.values()) top = Math.max(top, n)
  return { pixels, colours: counts.size, dominantShare: pixels ? top / pixels : 1 }
}

export interface VirtualScreen {
  display: string
  stop(): Promise<void>
}

/** A display of its own (Xvfb) with one screen of `width` × `height`, for screen-size cases. */
export async function startVirtualScreen(width: number, height: number): Promise<VirtualScreen> {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const display = await new Promise<string>((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not report its display')), 15_000)
    child.stdio[3]!.on('data', (d: Buffer) => {
      out += d.toString()
      if (out.includes('\n')) {
        clearTimeout(timer)
        resolve(`:${out.trim()}`)
      }
    })
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)))
  })
  return {
    display,
    async stop() {
      if (child.exitCode !== null) return
      const ended = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      await ended
    },
  }
}
