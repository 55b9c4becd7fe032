// Self-destruct mode: when the author stops typing and clicking for the chosen time, a three-second
// countdown starts and then the page "explodes". Any key press or click stops a countdown, undoes an
// explosion and starts the wait again.
export type SelfDestructMode = 'off' | '10s' | '20s' | '1m' | '5m'

export const SELF_DESTRUCT_DELAYS: Record<Exclude<SelfDestructMode, 'off'>, number> = {
  '10s': 10_000,
  '20s': 20_000,
  '1m': 60_000,
  '5m': 300_000,
}

export const SELF_DESTRUCT_MESSAGES = [
  '集中注意力！！！',
  '别发呆，动起来！',
  '你的灵感正在流失...',
  '想不想完本了？',
  '天道酬勤！',
  '系统已接管，立即写作！',
  '再不写，这就是结局。',
]

export type SelfDestructPhase = 'idle' | 'waiting' | 'countdown' | 'exploded'

export interface SelfDestructHooks {
  /** Countdown shown with this many seconds left (3, 2, 1); a beep goes with each. */
  countdown(seconds: number): void
  explode(message: string): void
  /** An explosion was undone. */
  restore(): void
  /** The countdown was stopped before the end. */
  cancel(): void
}

export class SelfDestructTimer {
  phase: SelfDestructPhase = 'idle'
  private mode: SelfDestructMode = 'off'
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private hooks: SelfDestructHooks,
    private random: () => number = Math.random,
  ) {}

  setMode(mode: string): void {
    const next = (mode in SELF_DESTRUCT_DELAYS ? mode : 'off') as SelfDestructMode
    this.stop()
    this.mode = next
    if (next !== 'off') this.wait()
  }

  /** A key press or click on the page. */
  activity(): void {
    if (this.mode === 'off') return
    this.stop()
    this.wait()
  }

  dispose(): void {
    this.stop()
    this.mode = 'off'
  }

  private clear() {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }

  private stop() {
    this.clear()
    if (this.phase === 'countdown') this.hooks.cancel()
    if (this.phase === 'exploded') this.hooks.restore()
    this.phase = 'idle'
  }

  private wait() {
    if (this.mode === 'off') return
    this.phase = 'waiting'
    this.timer = setTimeout(() => this.tick(3), SELF_DESTRUCT_DELAYS[this.mode])
  }

  private tick(seconds: number) {
    if (seconds === 0) {
      this.timer = null
      this.phase = 'exploded'
      const i = Math.min(SELF_DESTRUCT_MESSAGES.length - 1, Math.floor(this.random() * SELF_DESTRUCT_MESSAGES.length))
      this.hooks.explode(SELF_DESTRUCT_MESSAGES[i])
      return
    }
    this.phase = 'countdown'
    this.hooks.countdown(seconds)
    this.timer = setTimeout(() => this.tick(seconds - 1), 1000)
  }
}
