// The writing preferences kept with this machine's local writing settings: every allowed value,
// in the order the settings tab lists them. The types, the checks of stored settings and the
// editor's defaults all come from here.
export const TYPING_SOUNDS = ['none', 'crisp', 'drop', 'typewriter'] as const
export const TYPING_EFFECTS = ['none', 'splash', 'ripple', 'mist', 'fire', 'cheer'] as const
export const SELF_DESTRUCT_MODES = ['off', '10s', '20s', '1m', '5m'] as const

export type TypingSound = (typeof TYPING_SOUNDS)[number]
export type TypingEffect = (typeof TYPING_EFFECTS)[number]
export type SelfDestructMode = (typeof SELF_DESTRUCT_MODES)[number]
