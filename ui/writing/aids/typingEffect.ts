// Visual typing effects, drawn at the caret in a fixed layer above the page, and the one entry
// point the editor calls for counted typing: sound and effect together.
import type { EditorView } from '@tiptap/pm/view'
import { playTypingSound } from './typingSound'

export const CHEER_WORDS = [
  '加油', '坚持', '妙笔', '文思', '🔥', '✨', '牛逼', '绝绝子', '冲鸭', '稳住',
  'Excellent', 'Nice', '行云', '流水', '笔耕', '不辍', '💪', '就是干！', '你是最棒的！', '迟早成神',
]
const WARM = ['#ff6b35', '#f7b32b', '#e84a5f', '#ff9f1c']

const between = (lo: number, hi: number, r = Math.random) => lo + r() * (hi - lo)

function layer(): HTMLElement {
  let el = document.getElementById('mz-typing-effects')
  if (!el) {
    el = document.createElement('div')
    el.id = 'mz-typing-effects'
    el.setAttribute('aria-hidden', 'true')
    el.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;z-index:2500;pointer-events:none;'
    document.body.appendChild(el)
  }
  return el
}

function piece(x: number, y: number, css: string, text = ''): HTMLElement {
  const el = document.createElement('span')
  el.style.cssText = `position:fixed;left:${x}px;top:${y}px;pointer-events:none;${css}`
  el.textContent = text
  layer().appendChild(el)
  return el
}

function animate(el: HTMLElement, frames: Keyframe[], ms: number) {
  if (typeof el.animate === 'function') {
    try {
      el.animate(frames, { duration: ms, easing: 'ease-out', fill: 'forwards' })
    } catch {
      // Without animations the piece just shows until it is removed.
    }
  }
  setTimeout(() => el.remove(), ms)
}

/** Shows one effect at (x, y), the caret's place in the window. */
export function showTypingEffect(effect: string, x: number, y: number): void {
  switch (effect) {
    case 'splash':
      for (let i = 0; i < 4; i += 1) {
        const size = between(2, 8)
        const angle = between(0, Math.PI * 2)
        const dist = between(10, 40)
        const el = piece(x, y, `width:${size}px;height:${size}px;border-radius:50%;background:#222;`)
        animate(el, [{ transform: 'translate(0,0)', opacity: 1 }, { transform: `translate(${Math.cos(angle) * dist}px,${Math.sin(angle) * dist}px)`, opacity: 0 }], 600)
      }
      break
    case 'ripple': {
      const el = piece(x - 4, y - 4, 'width:8px;height:8px;border-radius:50%;border:1px solid rgba(40,40,40,0.6);')
      animate(el, [{ transform: 'scale(1)', opacity: 0.8 }, { transform: 'scale(5)', opacity: 0 }], 800)
      break
    }
    case 'mist': {
      const el = piece(x - 10, y - 10, 'width:20px;height:20px;border-radius:50%;background:radial-gradient(rgba(150,150,150,0.5),transparent 70%);')
      animate(el, [{ transform: 'translateY(0) scale(1)', opacity: 0.9 }, { transform: 'translateY(-24px) scale(2.4)', opacity: 0 }], 1000)
      break
    }
    case 'fire':
      for (let i = 0; i < 3; i += 1) {
        const w = between(6, 18)
        const h = between(10, 30)
        const rise = between(40, 100)
        const el = piece(
          x - w / 2 + between(-6, 6),
          y - h,
          `width:${w}px;height:${h}px;border-radius:50% 50% 30% 30%;background:linear-gradient(to top,#ff3d00,#ffb300 60%,rgba(255,235,59,0));`,
        )
        animate(el, [{ transform: 'translateY(0)', opacity: 1 }, { transform: `translateY(-${rise}px)`, opacity: 0 }], between(600, 900))
      }
      break
    case 'cheer': {
      const word = CHEER_WORDS[Math.floor(Math.random() * CHEER_WORDS.length)]
      const color = WARM[Math.floor(Math.random() * WARM.length)]
      const el = piece(x, y - 20, `font-size:${Math.round(between(12, 20))}px;font-weight:700;color:${color};white-space:nowrap;`, word)
      animate(el, [{ transform: 'translateY(0)', opacity: 1 }, { transform: 'translateY(-80px)', opacity: 0 }], 1000)
      break
    }
    default:
  }
}

let effectFrame = 0
let soundTask: ReturnType<typeof setTimeout> | null = null

/**
 * Counted typing: plays the chosen sound right after the keystroke's own work (in the next task, a
 * fraction of a millisecond later, so building the sound never delays the text) and shows the
 * chosen effect at the caret in the next frame (once per frame however many keys came), when the
 * browser lays the page out anyway; reading the caret's place inside the keystroke would make the
 * browser lay it out twice.
 */
export function playTypingFeedback(view: EditorView, settings: { typingSound: string; typingEffect: string }): void {
  const sound = settings.typingSound
  if (sound && sound !== 'none' && soundTask === null) {
    soundTask = setTimeout(() => {
      soundTask = null
      playTypingSound(sound)
    }, 0)
  }
  if (!settings.typingEffect || settings.typingEffect === 'none' || effectFrame) return
  effectFrame = requestAnimationFrame(() => {
    effectFrame = 0
    if (view.isDestroyed) return
    try {
      const c = view.coordsAtPos(view.state.selection.head)
      showTypingEffect(settings.typingEffect, c.left, c.top)
    } catch {
      // No layout for the caret: no effect.
    }
  })
}
