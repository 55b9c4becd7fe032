// What the editor loads: a stored JSON document, HTML, or plain text turned into paragraphs;
// and the body's plain text as the editor hands it out.

export interface DocJson {
  type: string
  content?: unknown[]
  [key: string]: unknown
}

const HTML_TAG = /<\/?(p|h[1-6]|ul|ol|blockquote|pre|div|span|img|strong|em|br|code|li)(\s[^>]*)?\/?>/i

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!)
}

function isDoc(value: unknown): value is DocJson {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && typeof (value as DocJson).type === 'string'
}

/** The lines of plain text that become paragraphs: trimmed of spaces of every width, empty ones dropped. */
export function textLines(text: string): string[] {
  return text
    .replace(/\r\n?/g, '\n')
    .replace(/\u00a0/g, ' ')
    .split('\n')
    .map((line) => line.replace(/^[ \t\u3000]+|[ \t\u3000]+$/g, ''))
    .filter((line) => line !== '')
}

/** A JSON document of one paragraph per line (one empty paragraph when there is none). */
export function docFromPlainText(text: string): DocJson {
  const lines = textLines(text)
  if (lines.length === 0) return { type: 'doc', content: [{ type: 'paragraph' }] }
  return { type: 'doc', content: lines.map((line) => ({ type: 'paragraph', content: [{ type: 'text', text: line }] })) }
}

/** Editor content for a stored value: a JSON document, an HTML string, or null for an empty document. */
export function editorContentOf(value: unknown): DocJson | string | null {
  if (value === null || value === undefined || value === '') return null
  if (isDoc(value)) return value
  if (typeof value !== 'string') return null
  const trimmed = value.trim()
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    try {
      const parsed = JSON.parse(trimmed)
      if (isDoc(parsed)) return parsed
    } catch {
      // not JSON after all: read it as text below
    }
  }
  if (HTML_TAG.test(value)) return value
  const lines = textLines(value)
  return lines.length ? lines.map((line) => `<p>${escapeHtml(line)}</p>`).join('') : null
}

/** Picks the stored document when there is one, else the chapter's plain text. */
export function chapterContent(contentJson: unknown, textContent: string): DocJson | string | null {
  return editorContentOf(contentJson) ?? editorContentOf(textContent)
}

interface TextSource {
  readonly state: { readonly doc: object }
  getText(options: { blockSeparator: string }): string
}

/**
 * The body's plain text (blocks joined by line feeds). It is needed per save, not per keystroke,
 * so it is read once per document and kept until the document changes.
 */
export class BodyText {
  private doc: object | null = null
  private text = ''

  of(editor: TextSource | null | undefined): string {
    if (!editor) return ''
    if (editor.state.doc !== this.doc) {
      this.doc = editor.state.doc
      this.text = editor.getText({ blockSeparator: '\n' })
    }
    return this.text
  }

  forget(): void {
    this.doc = null
  }
}
