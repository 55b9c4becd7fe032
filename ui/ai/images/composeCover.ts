// Composes the final cover on a canvas: the picture scaled to cover the mock-up's proportions,
// the title in its box and the author line, at the picture's own resolution.
import { fetchImageBlob } from '@/core/api/aiImages'
import {
  COVER_FONTS,
  MOCK_W,
  TITLE_PAD_X,
  TITLE_PAD_Y,
  authorLine,
  composedSize,
  coverTitleText,
  wrapHorizontal,
  wrapVertical,
  type Box,
  type CoverFont,
  type Point,
} from './coverLayout'

export interface CoverLayout {
  title: string
  author: string
  font: CoverFont
  fontSize: number
  color: string
  shadow: boolean
  outline: boolean
  vertical: boolean
  titlePos: Point
  titleBox: Box
  authorPos: Point
}

export function fontFamily(font: CoverFont): string {
  return (COVER_FONTS.find((f) => f.key === font) ?? COVER_FONTS[0]).family
}

async function loadPicture(address: string): Promise<HTMLImageElement> {
  const blob = await fetchImageBlob(address)
  const url = URL.createObjectURL(blob)
  try {
    const img = new Image()
    img.decoding = 'async'
    img.src = url
    await img.decode()
    return img
  } finally {
    // The decoded picture stays drawable; the object address is no longer needed.
    setTimeout(() => URL.revokeObjectURL(url), 0)
  }
}

function effects(ctx: CanvasRenderingContext2D, layout: CoverLayout, s: number, blur: number, offset: number): void {
  if (layout.shadow) {
    ctx.shadowColor = 'rgba(0, 0, 0, 0.6)'
    ctx.shadowBlur = blur * s
    ctx.shadowOffsetX = 0
    ctx.shadowOffsetY = offset * s
  } else {
    ctx.shadowColor = 'transparent'
    ctx.shadowBlur = 0
    ctx.shadowOffsetY = 0
  }
}

function drawGlyph(ctx: CanvasRenderingContext2D, layout: CoverLayout, text: string, x: number, y: number): void {
  if (layout.outline) ctx.strokeText(text, x, y)
  ctx.fillText(text, x, y)
}

export function drawCoverText(ctx: CanvasRenderingContext2D, layout: CoverLayout, s: number): void {
  const size = layout.fontSize * s
  const lineHeight = Math.round(layout.fontSize * 1.18) * s
  const spacing = size * 0.08
  const family = fontFamily(layout.font)
  const x0 = (layout.titlePos.x + TITLE_PAD_X) * s
  const y0 = (layout.titlePos.y + TITLE_PAD_Y) * s
  const boxW = Math.max(1, (layout.titleBox.w - TITLE_PAD_X * 2) * s)
  const boxH = Math.max(1, (layout.titleBox.h - TITLE_PAD_Y * 2) * s)
  ctx.save()
  ctx.font = `700 ${size}px ${family}`
  ctx.fillStyle = layout.color
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.45)'
  ctx.lineWidth = Math.max(1, layout.fontSize * 0.04)
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  effects(ctx, layout, s, 10, 2)
  const text = coverTitleText(layout.title)
  const measure = (t: string) => ctx.measureText(t).width + spacing * Array.from(t).length
  if (layout.vertical) {
    const columns = wrapVertical(text, boxW, boxH, lineHeight, lineHeight)
    const fullWidth = columns.length * lineHeight
    const right = x0 + boxW / 2 + fullWidth / 2
    columns.forEach((column, i) => {
      const cx = right - lineHeight * (i + 0.5)
      const top = y0 + (boxH - column.length * lineHeight) / 2
      column.forEach((ch, j) => drawGlyph(ctx, layout, ch, cx, top + lineHeight * (j + 0.5)))
    })
  } else {
    const lines = wrapHorizontal(text, boxW, boxH, lineHeight, measure)
    const top = y0 + (boxH - lines.length * lineHeight) / 2
    lines.forEach((line, i) => {
      const chars = Array.from(line)
      let x = x0 + boxW / 2 - measure(line) / 2
      for (const ch of chars) {
        const w = ctx.measureText(ch).width
        drawGlyph(ctx, layout, ch, x + w / 2, top + lineHeight * (i + 0.5))
        x += w + spacing
      }
    })
  }
  ctx.restore()

  ctx.save()
  const authorSize = 14 * s
  ctx.font = `500 ${authorSize}px ${family}`
  ctx.globalAlpha = 0.85
  ctx.fillStyle = layout.color
  ctx.strokeStyle = 'rgba(0, 0, 0, 0.45)'
  ctx.lineWidth = Math.max(1, 14 * 0.04)
  ctx.textAlign = 'left'
  ctx.textBaseline = 'middle'
  effects(ctx, layout, s, 6, 1)
  const width = Math.max(20, (MOCK_W - layout.authorPos.x - 6) * s)
  const ax = layout.authorPos.x * s
  const ay = layout.authorPos.y * s + (26 * s) / 2
  let line = authorLine(layout.author)
  while (line.length > 1 && ctx.measureText(line).width > width) line = line.slice(0, -1)
  drawGlyph(ctx, layout, line, ax, ay)
  ctx.restore()
}

/** The composed cover as a PNG. */
export async function composeCover(address: string, layout: CoverLayout): Promise<Blob> {
  const img = await loadPicture(address)
  if (typeof document !== 'undefined' && document.fonts?.ready) await document.fonts.ready
  const { width, height, scale } = composedSize(img.naturalWidth)
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const ctx = canvas.getContext('2d')
  if (!ctx) throw new Error('canvas unavailable')
  const fit = Math.max(width / (img.naturalWidth || width), height / (img.naturalHeight || height))
  const dw = (img.naturalWidth || width) * fit
  const dh = (img.naturalHeight || height) * fit
  ctx.drawImage(img, (width - dw) / 2, (height - dh) / 2, dw, dh)
  drawCoverText(ctx, layout, scale)
  return new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('toBlob failed'))), 'image/png'),
  )
}
