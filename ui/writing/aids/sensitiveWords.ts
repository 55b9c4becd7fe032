// Sensitive words in the chapter text: the service checks the whole body 1200 ms after the last
// change, and every occurrence of every word it found is marked (occurrences may overlap).
import { PluginKey } from '@tiptap/pm/state'
import { Extension } from '@tiptap/core'
import type { Node as PmNode } from '@tiptap/pm/model'
import type { TextCheckMatch } from '@/core/api/types'
import { blockMarksPlugin, eachText, type BlockMatch, type BlockMatcher } from './blockMarks'

export const SENSITIVE_CLASS = 'mz-sensitive'
export const SENSITIVE_DELAY_MS = 1200

export class SensitiveMatcher implements BlockMatcher {
  readonly words: string[]
  constructor(words: string[]) {
    this.words = Array.from(new Set(words.filter((w) => typeof w === 'string' && w.length > 0)))
  }

  match(block: PmNode): BlockMatch[] {
    const out: BlockMatch[] = []
    eachText(block, (text, offset) => {
      for (const word of this.words) {
        for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
          out.push({ from: offset + at, to: offset + at + word.length, attrs: { class: SENSITIVE_CLASS, title: '敏感词违规' } })
        }
      }
    })
    return out
  }
}

export const sensitiveKey = new PluginKey('sensitiveWords')

export const SensitiveWords = Extension.create({
  name: 'sensitive',
  // After the render window among the editor's plugins (lower priority comes later), so that its
  // state of the same transaction is there to read: the marks follow the laid-out blocks.
  priority: 50,
  addProseMirrorPlugins() {
    return [blockMarksPlugin(sensitiveKey)]
  },
})

export type SensitiveStatus = { state: 'idle' } | { state: 'checking' } | { state: 'done'; total: number; matches: TextCheckMatch[] }

export function sensitiveLabel(status: SensitiveStatus): string {
  if (status.state === 'checking') return '校对中'
  if (status.state === 'done' && status.total > 0) return `${status.total} 处`
  return '正常'
}

export function sensitiveTooltip(status: SensitiveStatus): string {
  if (status.state === 'checking') return '正在校对敏感词'
  if (status.state === 'done' && status.total > 0) return status.matches.map((m) => `${m.word} · ${m.typeLabel} · ${m.count}次`).join('；')
  return `敏感词：${sensitiveLabel(status)}`
}
