import { getSchema } from '@tiptap/core'
import { history, undo } from '@tiptap/pm/history'
import { Fragment, type Node as PmNode, Slice } from '@tiptap/pm/model'
import { EditorState, type Transaction } from '@tiptap/pm/state'
import StarterKit from '@tiptap/starter-kit'
import { IDBFactory } from 'fake-indexeddb'
import { describe, expect, it } from 'vitest'
import { DatabaseChapterStore } from './databaseStore'
import { IndexedDbChapterStore } from './indexedDbStore'
import { deepFreeze, recordHead, recordText, rememberJsonText } from './jsonText'
import { normalizeChapterRecord } from './normalize'
import { changedParts, LONG_FIELD, recordSegments, wholeParts } from './recordPieces'
import { SqlFacility } from './testing/sqlFacility'
import type { ChapterDraft } from './types'

const schema = getSchema([StarterKit])
const paragraph = (text: string) => schema.node('paragraph', null, text ? [schema.text(text)] : [])

/** A document's JSON as the editor hands it to a save: frozen, its text remembered block by block. */
function remembered(doc: PmNode): object {
  const blocks: string[] = []
  doc.forEach((block) => blocks.push(JSON.stringify(block.toJSON())))
  const value = deepFreeze(doc.toJSON() as object)
  rememberJsonText(value, () => (blocks.length ? ['{"type":"doc","content":[', ...blocks.map((b, i) => (i ? `,${b}` : b)), ']}'] : JSON.stringify(value)))
  return value
}

const textOf = (doc: PmNode) => doc.textBetween(0, doc.content.size, '\n', '\n')
const long = '长'.repeat(LONG_FIELD)

describe('a record head in pieces', () => {
  it.each([
    ['a short record', { title: '第一章', textContent: '夜色' }],
    ['long text fields between short ones', { title: '章', textContent: `${long}\n\n第二行"引号"\\\n`, note: 'x', baseTextContent: `\n${long}` }],
    ['text that is only line breaks, or ends in one', { textContent: '\n'.repeat(LONG_FIELD + 3), baseTextContent: `${long}\n` }],
    ['characters JSON escapes', { textContent: `\u0000开头\u2028${'\ud800'}\n${'\udc00'}尾\r\n\t${long}` }],
    ['other fields: numbers for names, nested values, a long string beside them', { 7: 'seven', extra: { a: [1, '二'] }, later: long, gone: undefined }],
  ])('joins to the text a whole save writes: %s', (_name, fields) => {
    const record = {
      ...normalizeChapterRecord({ userId: 1, bookId: 2, chapterId: 3, updatedAt: 5, ...fields } as ChapterDraft),
      contentJson: remembered(schema.node('doc', null, [paragraph('一'), paragraph('二')])),
      baseContentJson: { type: 'doc', content: [] },
    } as Record<string, unknown>
    const segments = recordSegments(record)
    expect(wholeParts(segments).join('')).toBe(recordHead(record))
    // cut again against itself and against an older value, it still joins to the same text
    const older = recordSegments({ ...record, textContent: `${long}\n旧\n`, baseTextContent: long })
    expect(recordSegments(record, older).flatMap((s) => s.pieces).join('')).toBe(recordHead(record))
    expect(changedParts(segments, recordSegments(record, segments))).toEqual([[0, wholeParts(segments).length]])
  })

  it('cuts the text right after any edit, against the value before it', () => {
    // a small fixed generator: inserts, deletions and replacements of text with and without line
    // breaks, at the start, the end, inside lines and on their breaks
    let seed = 7
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n)
    const bits = ['\n', '夜', 'ab', '\n\n', '"', '\\', '长街\n灯火', '']
    let value = `${long}\n第二行\n\n第四行`
    let segments = recordSegments({ textContent: value })
    for (let i = 0; i < 400; i += 1) {
      const at = next(value.length + 1)
      const cut = next(4) === 0 ? next(40) : next(3)
      value = value.slice(0, at) + bits[next(bits.length)]! + value.slice(Math.min(value.length, at + cut))
      const refilled = value.length < LONG_FIELD
      if (refilled) value += long
      const before = segments
      segments = recordSegments({ textContent: value }, before)
      expect(wholeParts(segments).join(''), `edit ${i}`).toBe(recordHead({ textContent: value }))
      // sent again: the lines the edit touched (a cut of at most 40 characters, two inserted lines)
      const kept = changedParts(before, segments)!
      if (!refilled) expect(kept.filter((p) => typeof p === 'string').length, `edit ${i}`).toBeLessThanOrEqual(44)
    }
  })

  it('asks for the whole text when the segments no longer line up', () => {
    const record = normalizeChapterRecord({ userId: 1, bookId: 2, chapterId: 3, textContent: long }) as unknown as Record<string, unknown>
    expect(changedParts(recordSegments(record), recordSegments({ ...record, textContent: '短' }))).toBeNull()
  })
})

// Each edit runs on the document left by the ones before it and is followed by a save; `small`:
// the save sends only a few pieces.
type Step = { name: string; small?: boolean; edit: (state: EditorState) => Transaction | 'undo' | null; before?: (facility: SqlFacility) => Promise<void> }

/** The position inside block `index` after `offset` characters. */
function at(doc: PmNode, index: number, offset = 0): number {
  let pos = 0
  for (let i = 0; i < index; i += 1) pos += doc.child(i).nodeSize
  return pos + 1 + offset
}

const steps: Step[] = [
  { name: 'typing in the middle', small: true, edit: (s) => s.tr.insertText('风', at(s.doc, 20, 2)) },
  { name: 'Enter in the middle of a block', small: true, edit: (s) => s.tr.split(at(s.doc, 3, 1)) },
  { name: 'Enter at the end of the last block', small: true, edit: (s) => s.tr.split(at(s.doc, s.doc.childCount - 1, s.doc.lastChild!.content.size)) },
  { name: 'typing in the new last block', small: true, edit: (s) => s.tr.insertText('尾声', s.doc.content.size - 1) },
  { name: 'joining two blocks', small: true, edit: (s) => s.tr.join(at(s.doc, 5) - 1) },
  {
    name: 'paste over three blocks',
    small: true,
    edit: (s) => s.tr.replace(at(s.doc, 1, 1), at(s.doc, 3, 1), new Slice(Fragment.from([paragraph('贴入一'), paragraph('贴入二')]), 1, 1)),
  },
  { name: 'undo of the paste', edit: () => 'undo' },
  { name: 'typing in the first block', small: true, edit: (s) => s.tr.insertText('序', 1) },
  {
    name: 'another window saves the chapter in between',
    small: true,
    before: async (facility) => {
      const panel = new DatabaseChapterStore(facility.window('writing-panel-1'), new IndexedDbChapterStore(() => new IDBFactory()))
      await panel.saveChapterLocal({ userId: 1, bookId: 2, chapterId: 3, title: '别处', textContent: '别的窗口', contentJson: null })
    },
    edit: (s) => s.tr.insertText('又', at(s.doc, 30, 1)),
  },
  {
    name: 'the host let go of the text',
    before: async (facility) => facility.forget(),
    edit: (s) => s.tr.insertText('再', at(s.doc, 10, 1)),
  },
  { name: 'a save with no change', small: true, edit: () => null },
  { name: 'deleting a whole block', small: true, edit: (s) => s.tr.delete(at(s.doc, 8) - 1, at(s.doc, 9) - 1) },
  { name: 'deleting everything', edit: (s) => s.tr.replaceWith(0, s.doc.content.size, paragraph('')) },
  { name: 'writing again', edit: (s) => s.tr.insertText('新的开始', 1) },
]

describe('a local save in pieces', () => {
  it('stores, after every kind of edit, exactly the text of a fresh full serialisation', async () => {
    const facility = await SqlFacility.create()
    const store = new DatabaseChapterStore(facility.invoke, new IndexedDbChapterStore(() => new IDBFactory()))
    const first = Array.from({ length: 60 }, (_, i) => paragraph(`第${i}段：夜色如墨，长街尽头的灯火一盏盏亮起。`))
    let state = EditorState.create({ doc: schema.node('doc', null, first), plugins: [history()] })
    const base = deepFreeze(state.doc.toJSON() as object)
    rememberJsonText(base, () => JSON.stringify(base))
    const baseText = textOf(state.doc)
    let updatedAt = 1000
    const draftOf = (doc: PmNode, title: string, contentJson: unknown, baseContentJson: unknown): ChapterDraft => ({
      userId: 1, bookId: 2, chapterId: 3, title, textContent: textOf(doc), contentJson, remoteVersion: 4,
      baseTitle: '第一章', baseTextContent: baseText, baseContentJson, dirty: true, updatedAt,
    })
    const stored = () => facility.database.exec("SELECT payload FROM chapter_contents WHERE storageKey = '1:2:3'")[0]!.values[0]![0] as string

    const check = async (name: string, small: boolean) => {
      updatedAt += 1
      const calls = facility.calls.length
      const saved = await store.saveChapterLocal(draftOf(state.doc, name, remembered(state.doc), base), { keepConflict: true })
      // the fresh serialisation: the editor's document and the base converted again, nothing remembered
      const fresh = { ...normalizeChapterRecord(draftOf(state.doc, name, state.doc.toJSON(), JSON.parse(JSON.stringify(base)))), ...pick(saved) }
      expect(stored(), name).toBe(recordText(fresh as unknown as Record<string, unknown>))
      const sent = facility.calls.slice(calls).filter((c) => c.cmd === 'plugin:sql|select_pieces').map((c) => c.args.text as { base: number; parts: unknown[] })
      if (small) {
        expect(sent, name).toHaveLength(1)
        expect(sent[0]!.base, name).not.toBe(0)
        const chars = sent[0]!.parts.reduce<number>((n, p) => n + (typeof p === 'string' ? p.length : 0), 0)
        expect(chars, name).toBeLessThan(400)
      }
      return sent
    }
    const pick = (r: { conflict: boolean; dirty: boolean; localVersion: number }) => ({ conflict: r.conflict, dirty: r.dirty, localVersion: r.localVersion })

    await check('the first save', false)
    for (const step of steps) {
      await step.before?.(facility)
      const before = state.doc
      const change = step.edit(state)
      if (change === 'undo') undo(state, (tr) => (state = state.apply(tr)))
      else if (change) state = state.apply(change)
      if (change) expect(state.doc, step.name).not.toBe(before)
      const sent = await check(step.name, Boolean(step.small))
      // where the host no longer holds the text, the store sends the whole text at once
      if (step.name === 'the host let go of the text') expect(sent.map((t) => t.base !== 0)).toEqual([true, false])
    }
  })
})
