// Synthesised typing sounds: each a single tone made with Web Audio. The audio output is unlocked
// by the first pointer or key press after the page opens (a silent buffer played once) and made
// again when the system has closed it.
import type { TypingSound } from '@/local'

export interface Tone {
  type: OscillatorType
  from: number
  to: number
  seconds: number
  gain: number
  lowpass?: number
}

export const TONES: Record<Exclude<TypingSound, 'none'>, Tone> = {
  crisp: { type: 'square', from: 1200, to: 400, seconds: 0.05, gain: 0.1 },
  drop: { type: 'sine', from: 1800, to: 800, seconds: 0.1, gain: 0.1 },
  typewriter: { type: 'square', from: 400, to: 100, seconds: 0.08, gain: 0.25, lowpass: 800 },
}

const FLOOR = 0.001

type ContextFactory = () => AudioContext | null

const defaultFactory: ContextFactory = () => {
  const scope = globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext }
  const Ctor = scope.AudioContext ?? scope.webkitAudioContext
  if (!Ctor) return null
  try {
    return new Ctor() as AudioContext
  } catch {
    return null
  }
}

let factory: ContextFactory = defaultFactory
let context: AudioContext | null = null

/** For tests: where audio contexts come from (null restores the browser's). */
export function setAudioContextFactory(f: ContextFactory | null): void {
  factory = f ?? defaultFactory
  context = null
}

/** The shared audio context, made anew when the system closed it; null without audio. */
export function audioContext(): AudioContext | null {
  if (!context || context.state === 'closed') context = factory()
  return context
}

/** Plays one tone now: a frequency sweep with a falling gain, optionally through a low-pass filter. */
export function playTone(ctx: AudioContext, tone: Tone, at = ctx.currentTime): void {
  const osc = ctx.createOscillator()
  const gain = ctx.createGain()
  osc.type = tone.type
  osc.frequency.setValueAtTime(tone.from, at)
  osc.frequency.exponentialRampToValueAtTime(tone.to, at + tone.seconds)
  gain.gain.setValueAtTime(tone.gain, at)
  gain.gain.exponentialRampToValueAtTime(FLOOR, at + tone.seconds)
  if (tone.lowpass) {
    const filter = ctx.createBiquadFilter()
    filter.type = 'lowpass'
    filter.frequency.setValueAtTime(tone.lowpass, at)
    osc.connect(filter)
    filter.connect(gain)
  } else {
    osc.connect(gain)
  }
  gain.connect(ctx.destination)
  osc.start(at)
  osc.stop(at + tone.seconds)
}

export function playTypingSound(sound: string): void {
  const tone = (TONES as Record<string, Tone | undefined>)[sound]
  if (!tone) return
  const ctx = audioContext()
  if (!ctx) return
  try {
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined)
    playTone(ctx, tone)
  } catch (error) {
    console.warn('[typing sound] playing failed', error)
  }
}

let unlocked = false

/** Plays a silent buffer once, so that later sounds may start without a gesture of their own. */
export function unlockAudio(): void {
  if (unlocked) return
  const ctx = audioContext()
  if (!ctx) return
  try {
    const buffer = ctx.createBuffer(1, 1, 22050)
    const source = ctx.createBufferSource()
    source.buffer = buffer
    source.connect(ctx.destination)
    source.start(0)
    if (ctx.state === 'suspended') void ctx.resume().catch(() => undefined)
    unlocked = true
  } catch (error) {
    console.warn('[typing sound] unlocking audio failed', error)
  }
}

/** Unlocks audio on the first pointer or key press; returns the remover of the listeners. */
export function installAudioUnlock(target: EventTarget = window): () => void {
  const events = ['pointerdown', 'keydown']
  const once = () => {
    unlockAudio()
    remove()
  }
  const remove = () => {
    for (const e of events) target.removeEventListener(e, once, true)
  }
  unlocked = false
  for (const e of events) target.addEventListener(e, once, true)
  return remove
}

/** The countdown's beep: 800 Hz for 0.1 s. */
export function playBeep(): void {
  const ctx = audioContext()
  if (!ctx) return
  try {
    playTone(ctx, { type: 'sine', from: 800, to: 800, seconds: 0.1, gain: 0.2 })
  } catch (error) {
    console.warn('[self-destruct] beep failed', error)
  }
}

/** Three seconds of white noise through a low-pass filter sweeping 1000 to 10 Hz over 2.5 s, gain 2 to 0.01 over 3 s. */
export function playExplosion(): void {
  const ctx = audioContext()
  if (!ctx) return
  try {
    const at = ctx.currentTime
    const length = Math.floor(ctx.sampleRate * 3)
    const buffer = ctx.createBuffer(1, length, ctx.sampleRate)
    const data = buffer.getChannelData(0)
    for (let i = 0; i < length; i += 1) data[i] = Math.random() * 2 - 1
    const source = ctx.createBufferSource()
    source.buffer = buffer
    const filter = ctx.createBiquadFilter()
    filter.type = 'lowpass'
    filter.frequency.setValueAtTime(1000, at)
    filter.frequency.exponentialRampToValueAtTime(10, at + 2.5)
    const gain = ctx.createGain()
    gain.gain.setValueAtTime(2, at)
    gain.gain.exponentialRampToValueAtTime(0.01, at + 3)
    source.connect(filter)
    filter.connect(gain)
    gain.connect(ctx.destination)
    source.start(at)
    source.stop(at + 3)
  } catch (error) {
    console.warn('[self-destruct] explosion sound failed', error)
  }
}

/** The rising tone of an undone explosion: 300 to 600 Hz over 0.2 s. */
export function playRestore(): void {
  const ctx = audioContext()
  if (!ctx) return
  try {
    playTone(ctx, { type: 'sine', from: 300, to: 600, seconds: 0.2, gain: 0.15 })
  } catch (error) {
    console.warn('[self-destruct] restore tone failed', error)
  }
}
