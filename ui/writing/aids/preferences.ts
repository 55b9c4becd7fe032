// How the writing preferences (typing sound, typing effect, self-destruct mode) are shown. The
// values themselves, their order in the settings tab and their defaults belong to the local
// writing settings.
import { TYPING_EFFECTS, TYPING_SOUNDS, type SelfDestructMode, type TypingEffect, type TypingSound } from '@/local'

export const TYPING_SOUND_CHOICES: { value: TypingSound; panel: string; tab: string }[] = [
  { value: 'crisp', panel: '青轴 (清脆)', tab: '清脆' },
  { value: 'drop', panel: '水滴 (通透)', tab: '水滴' },
  { value: 'typewriter', panel: '打字机 (厚重)', tab: '打字机' },
  { value: 'none', panel: '静音', tab: '静音' },
]

export const TYPING_EFFECT_CHOICES: { value: TypingEffect; panel: string; tab: string }[] = [
  { value: 'splash', panel: '挥毫 (泼墨)', tab: '泼墨' },
  { value: 'ripple', panel: '涟漪 (墨纹)', tab: '涟漪' },
  { value: 'mist', panel: '云烟 (流烟)', tab: '云烟' },
  { value: 'fire', panel: '烈焰 (真实)', tab: '烈焰' },
  { value: 'cheer', panel: '鼓励 (文字)', tab: '鼓励' },
  { value: 'none', panel: '无特效', tab: '无' },
]

export const SELF_DESTRUCT_CHOICES: { value: SelfDestructMode; label: string }[] = [
  { value: 'off', label: '关' },
  { value: '10s', label: '10秒' },
  { value: '20s', label: '20秒' },
  { value: '1m', label: '1分' },
  { value: '5m', label: '5分' },
]

// The settings tab lists them in the settings' own order.
export const TAB_SOUND_ORDER: readonly TypingSound[] = TYPING_SOUNDS
export const TAB_EFFECT_ORDER: readonly TypingEffect[] = TYPING_EFFECTS
