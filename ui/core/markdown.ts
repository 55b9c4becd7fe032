// Markdown of AI answers as safe HTML: raw HTML in the text is shown as text, line feeds are kept,
// bare addresses become links, and the result is sanitised once more before it is shown. Links
// open only through the link opener (http and https).
import MarkdownIt from 'markdown-it'
import DOMPurify from 'dompurify'
import { openLink } from './linkOpener'

const md = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: true })

export function renderMarkdown(text: string): string {
  const html = md.render(String(text ?? ''))
  return DOMPurify.sanitize(html, { ALLOWED_URI_REGEXP: /^https?:/i, FORBID_TAGS: ['style', 'img', 'iframe', 'form', 'input'] })
}

/** A click inside rendered Markdown: links go to the link opener, never to the page itself. */
export function onMarkdownClick(event: MouseEvent): void {
  const target = event.target as HTMLElement | null
  const link = target?.closest?.('a')
  if (!link) return
  event.preventDefault()
  const href = link.getAttribute('href')
  if (href && /^https?:/i.test(href)) void openLink(href)
}
