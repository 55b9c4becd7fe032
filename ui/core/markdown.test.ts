import { describe, expect, it } from 'vitest'
import { renderMarkdown } from './markdown'

function rendered(text: string): HTMLElement {
  const div = document.createElement('div')
  div.innerHTML = renderMarkdown(text)
  return div
}

describe('AI answers as Markdown', () => {
  it('renders Markdown, keeps line feeds and links bare addresses', () => {
    const html = renderMarkdown('引言\n\n# 建议\n- **冲突**：加码\n\n第一行\n第二行 https://example.org/a')
    expect(html).toContain('<h1>建议</h1>')
    expect(html).toContain('<strong>冲突</strong>')
    expect(html).toContain('第一行<br>')
    expect(html).toContain('<a href="https://example.org/a">')
  })

  it.each([
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[点我](javascript:alert(1))',
    '<a href="http://x" onclick="y()">z</a>',
    '[x](data:text/html;base64,PHNjcmlwdD4=)',
  ])('shows %j as text, never as markup', (input) => {
    const div = rendered(input)
    expect(div.querySelectorAll('script, img, [onclick], [onerror]').length).toBe(0)
    for (const a of Array.from(div.querySelectorAll('a'))) expect(a.getAttribute('href') ?? '').toMatch(/^https?:/)
  })
})
