// Inspirations as the author edits them: one text in which the tag, when there is one, stands as
// "#" and the tag word. These rules split such a text into content and tag for the service, join
// them back for display, and group, age and limit the notes for the page, panel and home card.

/** The key of the notes without a tag (labelled "未分类"). */
export const UNTAGGED = '__untagged__'
export const UNTAGGED_LABEL = '未分类'
/** Longest content of a note on the page and in the panel. */
export const NOTE_LIMIT = 500
/** Longest content of a note on the home card. */
export const QUICK_NOTE_LIMIT = 300

export type { Inspiration } from '@/core/api/types'
import type { Inspiration } from '@/core/api/types'

export interface TaggedText {
  content: string
  tag: string
}

/** The first "#word" at the start or after white space: its start (the "#") and its word. */
export function findTag(text: string): { index: number; word: string } | null {
  const m = /(^|\s)#([^\s#]+)/.exec(text)
  if (!m) return null
  return { index: m.index + m[1].length, word: m[2] }
}

/** Splits a text into content and tag: the first "#word" is the tag; blanks are folded. */
export function splitTagged(text: string): TaggedText {
  const plain = (text ?? '').replace(/\u00a0/g, ' ')
  const found = findTag(plain)
  if (!found) return { content: plain.trim(), tag: '' }
  const rest = plain.slice(0, found.index) + plain.slice(found.index + 1 + found.word.length)
  return { content: rest.replace(/\s+/g, ' ').trim(), tag: found.word }
}

/** Joins content and tag for display: "#tag content" (the content alone without a tag). */
export function joinTagged(content: string, tag: string): string {
  const c = content ?? ''
  if (!tag) return c
  const head = '#' + tag
  if (c === head || c.startsWith(head + ' ')) return c
  return c ? `${head} ${c}` : head
}

/** The key a note is grouped under: its tag, or UNTAGGED. */
export function tagKey(tag: string | null | undefined): string {
  return tag ? tag : UNTAGGED
}

export function tagLabel(key: string): string {
  return key === UNTAGGED ? UNTAGGED_LABEL : key
}

/** The tag to send for a filter or tab key: empty for "全部" and for the untagged group. */
export function tagForKey(key: string | null | undefined): string {
  return !key || key === UNTAGGED || key === 'all' ? '' : key
}

/** Tabs of the notes in order of first appearance, each with its count. */
export function tagTabs(notes: Inspiration[]): { key: string; label: string; count: number }[] {
  const out = new Map<string, number>()
  for (const n of notes) {
    const k = tagKey(n.tag)
    out.set(k, (out.get(k) ?? 0) + 1)
  }
  return Array.from(out, ([key, count]) => ({ key, label: tagLabel(key), count }))
}

/** Every tag of the notes, from their tags and from tags written in their texts, first seen first. */
export function tagsOf(notes: Inspiration[]): string[] {
  const seen = new Set<string>()
  for (const n of notes) {
    if (n.tag) seen.add(n.tag)
    const inText = splitTagged(n.content ?? '').tag
    if (inText) seen.add(inText)
  }
  return Array.from(seen)
}

function parseTime(text: string | undefined): number | null {
  if (!text) return null
  const t = Date.parse(text.includes('T') ? text : text.replace(' ', 'T'))
  return Number.isNaN(t) ? null : t
}

/** The time a note last changed (update, else create), ms, or null. */
export function noteTime(n: Pick<Inspiration, 'createTime' | 'updateTime'>): number | null {
  return parseTime(n.updateTime) ?? parseTime(n.createTime)
}

const pad = (n: number) => String(n).padStart(2, '0')

/** "刚刚", "{n}分钟前", "{n}小时前", "{n}天前" under 30 days, else "MM/DD". */
export function ageText(time: number | null, now = Date.now()): string {
  if (time === null) return '刚刚'
  const s = Math.max(0, now - time) / 1000
  if (s < 60) return '刚刚'
  if (s < 3600) return `${Math.floor(s / 60)}分钟前`
  if (s < 86400) return `${Math.floor(s / 3600)}小时前`
  if (s < 30 * 86400) return `${Math.floor(s / 86400)}天前`
  const d = new Date(time)
  return `${pad(d.getMonth() + 1)}/${pad(d.getDate())}`
}

/** "YYYY-MM-DD HH:mm" of a time (now when null). */
export function stampText(time: number | null, now = Date.now()): string {
  const d = new Date(time ?? now)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

/** Newest first by update (else create) time. */
export function newestFirst(notes: Inspiration[]): Inspiration[] {
  return [...notes].sort((a, b) => (noteTime(b) ?? 0) - (noteTime(a) ?? 0))
}

/** Characters of a text as the author counts them (a surrogate pair is one). */
export function charCount(text: string): number {
  return Array.from(text ?? '').length
}

/** The first `max` characters of a text. */
export function cutTo(text: string, max: number): string {
  const chars = Array.from(text ?? '')
  return chars.length > max ? chars.slice(0, max).join('') : text
}

export type NoteCheck = { ok: true; note: TaggedText } | { ok: false; reason: 'empty' | 'long'; message: string }

/** Checks a text before it is saved: it must have content within `limit` characters. */
export function checkNote(text: string, limit = NOTE_LIMIT): NoteCheck {
  const note = splitTagged(text)
  if (!note.content) return { ok: false, reason: 'empty', message: '内容不能为空' }
  if (charCount(note.content) > limit) return { ok: false, reason: 'long', message: `内容请控制在${limit}字以内` }
  return { ok: true, note }
}
