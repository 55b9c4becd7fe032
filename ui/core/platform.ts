// Which desktop platform the web view runs on, read from its user-agent and platform strings.
// Windows gets frameless panel windows drawn with the interface's own title bar; macOS keeps the
// native traffic lights over an overlay title bar.
export type DesktopPlatform = 'windows' | 'macos' | 'other'

const MAC_MARKERS = ['Macintosh', 'Mac OS X', 'MacIntel', 'MacPPC', 'Mac68K']

export function detectPlatform(userAgent = '', platform = ''): DesktopPlatform {
  const both = `${userAgent} ${platform}`
  if (/windows/i.test(both)) return 'windows'
  if (MAC_MARKERS.some((m) => both.includes(m))) return 'macos'
  return 'other'
}

export function currentPlatform(): DesktopPlatform {
  if (typeof navigator === 'undefined') return 'other'
  return detectPlatform(navigator.userAgent || '', navigator.platform || '')
}

export type PlatformWindowOptions =
  | { decorations: false; shadow: true }
  | {
      decorations: true
      titleBarStyle: 'overlay'
      hiddenTitle: true
      trafficLightPosition: { x: number; y: number }
    }
  | Record<string, never>

/** Options added to every window request of the interface; none outside the desktop host. */
export function platformWindowOptions(desktop: boolean, platform: DesktopPlatform = currentPlatform()): PlatformWindowOptions {
  if (!desktop) return {}
  if (platform === 'windows') return { decorations: false, shadow: true }
  if (platform === 'macos') {
    return { decorations: true, titleBarStyle: 'overlay', hiddenTitle: true, trafficLightPosition: { x: 16, y: 24 } }
  }
  return {}
}
