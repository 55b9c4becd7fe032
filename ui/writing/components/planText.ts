// Texts of the writing plan shown by the status bar, the plan panel and the exit question.

/** 12345 → "12,345". */
export function groupDigits(n: number): string {
  const v = Math.max(0, Math.round(Number.isFinite(n) ? n : 0))
  return String(v).replace(/\B(?=(\d{3})+(?!\d))/g, ',')
}

/** Characters per hour of writing time; 0 without writing time. */
export function typingRate(words: number, writingSeconds: number): number {
  if (!(writingSeconds > 0)) return 0
  return Math.round(words / (writingSeconds / 3600))
}

/** The exit question's encouragement. */
export function exitTip(target: number, remaining: number): string {
  if (!(target > 0)) return '还没有设置今日计划，设定目标更有动力哦。'
  if (remaining <= 0) return '今日计划已完成，太棒了！'
  return `距离目标还差 ${remaining} 字，继续冲刺吧！`
}

/** Gauge colour: positive when done, accent from 60 %, warning below. */
export function progressColor(progress: number): string {
  if (progress >= 100) return 'var(--el-color-success)'
  if (progress >= 60) return 'var(--el-color-primary)'
  return 'var(--el-color-warning)'
}

/** Keeps the panel inside the window: 12 px from the top left, room for its size at the bottom right. */
export function clampPanel(x: number, y: number, width: number, height: number): { x: number; y: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi))
  return { x: Math.round(clamp(x, 12, width - 320)), y: Math.round(clamp(y, 12, height - 360)) }
}
