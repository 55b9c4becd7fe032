import { afterEach, describe, expect, it } from 'vitest'
import { audioContext, installAudioUnlock, playTypingSound, setAudioContextFactory } from './typingSound'

// A recording audio graph: every node keeps what was set on it and what it connects to.
class Param {
  events: [string, number, number][] = []
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t])
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(['exp', v, t])
  }
}
class FakeNode {
  out: unknown[] = []
  connect(n: unknown) {
    this.out.push(n)
  }
}
class FakeContext {
  state: AudioContextState = 'running'
  currentTime = 2
  destination = new FakeNode()
  nodes: any[] = []
  started: any[] = []
  createOscillator() {
    const n = Object.assign(new FakeNode(), { kind: 'osc', type: '', frequency: new Param(), start: (t: number) => (n.startAt = t), stop: (t: number) => (n.stopAt = t), startAt: -1, stopAt: -1 })
    this.nodes.push(n)
    return n
  }
  createGain() {
    const n = Object.assign(new FakeNode(), { kind: 'gain', gain: new Param() })
    this.nodes.push(n)
    return n
  }
  createBiquadFilter() {
    const n = Object.assign(new FakeNode(), { kind: 'filter', type: '', frequency: new Param() })
    this.nodes.push(n)
    return n
  }
  createBuffer() {
    return {}
  }
  createBufferSource() {
    const n = Object.assign(new FakeNode(), { kind: 'silent', buffer: null, start: () => this.started.push(n) })
    return n
  }
  resume() {
    this.state = 'running'
    return Promise.resolve()
  }
}

let made: FakeContext[] = []
afterEach(() => {
  setAudioContextFactory(null)
  made = []
})
function useFake() {
  setAudioContextFactory(() => {
    const c = new FakeContext()
    made.push(c)
    return c as unknown as AudioContext
  })
}

describe('typing sounds', () => {
  it.each([
    ['crisp', 'square', 1200, 400, 0.05, 0.1, null],
    ['drop', 'sine', 1800, 800, 0.1, 0.1, null],
    ['typewriter', 'square', 400, 100, 0.08, 0.25, 800],
  ])('%s is one %s tone sweeping %i to %i Hz in %f s, gain %f to 0.001', (sound, type, from, to, secs, gain, lowpass) => {
    useFake()
    playTypingSound(sound)
    const ctx = made[0]
    const osc = ctx.nodes.find((n) => n.kind === 'osc')
    const amp = ctx.nodes.find((n) => n.kind === 'gain')
    const filter = ctx.nodes.find((n) => n.kind === 'filter')
    expect(ctx.nodes.filter((n) => n.kind === 'osc')).toHaveLength(1)
    expect(osc.type).toBe(type)
    expect(osc.frequency.events).toEqual([['set', from, 2], ['exp', to, 2 + (secs as number)]])
    expect(amp.gain.events).toEqual([['set', gain, 2], ['exp', 0.001, 2 + (secs as number)]])
    expect([osc.startAt, osc.stopAt]).toEqual([2, 2 + (secs as number)])
    if (lowpass) {
      expect(filter.type).toBe('lowpass')
      expect(filter.frequency.events).toEqual([['set', lowpass, 2]])
      expect(osc.out).toEqual([filter])
      expect(filter.out).toEqual([amp])
    } else {
      expect(filter).toBeUndefined()
      expect(osc.out).toEqual([amp])
    }
    expect(amp.out).toEqual([ctx.destination])
  })

  it('"none" and unknown sounds play nothing', () => {
    useFake()
    playTypingSound('none')
    playTypingSound('bell')
    expect(made.flatMap((c) => c.nodes)).toEqual([])
  })

  it('makes a new context when the system closed the old one', () => {
    useFake()
    const first = audioContext() as unknown as FakeContext
    first.state = 'closed'
    playTypingSound('drop')
    expect(made).toHaveLength(2)
    expect(made[1].nodes.length).toBeGreaterThan(0)
  })

  it('unlocks audio once, on the first key or pointer press', () => {
    useFake()
    const target = new EventTarget()
    const remove = installAudioUnlock(target)
    target.dispatchEvent(new Event('keydown'))
    target.dispatchEvent(new Event('pointerdown'))
    expect(made).toHaveLength(1)
    expect(made[0].started).toHaveLength(1)
    remove()
  })
})
