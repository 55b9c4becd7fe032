// Rich-text values of the story bible (setting details, outline pages) are HTML. An empty field
// has several spellings; they all count as empty, and a save happens only when the normalised text
// differs from what was last saved.
import DOMPurify from 'dompurify'

const EMPTY_FORMS = new Set(['', '<p></p>', '<p><br></p>', '<p><br/></p>', '<p><br/></p><p><br/></p>'])

/** The value with all whitespace removed and lower-cased; every empty spelling becomes "". */
export function normalizeHtml(html: string | null | undefined): string {
  const compact = String(html ?? '').replace(/\s+/g, '').toLowerCase()
  return EMPTY_FORMS.has(compact) ? '' : compact
}

export function isEmptyHtml(html: string | null | undefined): boolean {
  return normalizeHtml(html) === ''
}

/** Stored or AI-written HTML made safe to put into the page (formatting only). */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: ['p', 'br', 'h1', 'h2', 'h3', 'h4', 'ul', 'ol', 'li', 'strong', 'b', 'em', 'i', 's', 'strike', 'span', 'mark', 'blockquote', 'code', 'pre'],
    ALLOWED_ATTR: ['style', 'data-color'],
  })
}

/** The plain text of an HTML value (no markup runs: it is parsed into an inert document). */
export function htmlToText(html: string | null | undefined): string {
  const value = String(html ?? '')
  if (!value) return ''
  if (!/[<&]/.test(value)) return value
  const doc = new DOMParser().parseFromString(value, 'text/html')
  const blocks: string[] = []
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === 3) blocks.push(child.textContent ?? '')
      else if (child.nodeType === 1) {
        const tag = (child as Element).tagName
        if (tag === 'BR') blocks.push('\n')
        else {
          walk(child)
          if (/^(P|H[1-6]|LI|DIV|BLOCKQUOTE|PRE)$/.test(tag)) blocks.push('\n')
        }
      }
    }
  }
  walk(doc.body)
  return blocks.join('').replace(/\n+$/, '')
}

/** AI answers are HTML or plain text: plain text becomes paragraphs. */
export function answerToHtml(answer: string): string {
  const text = answer.trim()
  if (/<(p|h[1-6]|ul|ol|li|br|strong|em)\b/i.test(text)) return sanitizeHtml(text)
  const esc = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  return text
    .split(/\n+/)
    .map((line) => line.trim())
    .filter(Boolean)
    .map((line) => `<p>${esc(line)}</p>`)
    .join('')
}
