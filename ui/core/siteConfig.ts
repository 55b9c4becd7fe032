// Addresses the shell needs that are settings rather than code. Each can be overridden at build
// time through a VITE_ variable.
import embeddedBackground from '../../assets/background.jpg'

/** The outside writers' forum opened from the sidebar and the forum page. */
export const LONGKONG_URL: string = import.meta.env.VITE_LONGKONG_URL || 'https://www.lkong.com/'

/**
 * Content-delivery folder of the skin pictures (bg1.jpg … bg8.jpg). When none is configured the
 * skins fall back to the background picture embedded in the program, each with its own filter.
 */
export const SKIN_BASE_URL: string = import.meta.env.VITE_SKIN_BASE_URL || ''

export const EMBEDDED_BACKGROUND: string = embeddedBackground

export function skinPictureUrl(file: string, base: string = SKIN_BASE_URL): string {
  if (!base) return EMBEDDED_BACKGROUND
  return base.endsWith('/') ? base + file : `${base}/${file}`
}
