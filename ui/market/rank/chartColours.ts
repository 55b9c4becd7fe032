// Colours of the analysis charts, from the theme: its inks and the derived state colours.
export interface ChartColours {
  text: string
  muted: string
  line: string
  background: string
  series: string[]
}

function cssVar(name: string, fallback: string): string {
  if (typeof document === 'undefined') return fallback
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim()
  return v || fallback
}

export function chartColours(theme: { main: string; sec: string; accent: string; bg: string }): ChartColours {
  return {
    text: theme.main,
    muted: theme.sec,
    line: cssVar('--mz-line-strong', theme.sec),
    background: theme.bg,
    series: [
      theme.accent,
      cssVar('--mz-success', theme.main),
      cssVar('--mz-warning', theme.sec),
      cssVar('--mz-danger', theme.accent),
      theme.main,
      theme.sec,
    ],
  }
}
