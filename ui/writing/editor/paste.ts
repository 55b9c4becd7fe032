// Pasted plain text is read as Markdown and reduced to its text, one paragraph per line, so
// that "**bold**" or "`code`" arrive as the words the author meant.
import MarkdownIt from 'markdown-it'
import { Extension } from '@tiptap/core'
import { Fragment, Slice } from '@tiptap/pm/model'
import { Plugin, PluginKey } from '@tiptap/pm/state'

const md = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: true })

type Token = ReturnType<InstanceType<typeof MarkdownIt>['parse']>[number]

function inlineText(children: Token[] | null): string {
  let out = ''
  for (const t of children ?? []) {
    if (t.type === 'text' || t.type === 'code_inline' || t.type === 'html_inline') out += t.content
    else if (t.type === 'image') out += inlineText(t.children) || t.content
    else if (t.type === 'softbreak' || t.type === 'hardbreak') out += '\n'
  }
  return out
}

/** The lines a plain-text paste becomes (an empty line is an empty paragraph). */
export function pasteLines(plain: string): string[] {
  const tokens = md.parse(plain, {})
  const blocks: string[] = []
  for (let i = 0; i < tokens.length; i += 1) {
    const t = tokens[i]
    if ((t.type === 'paragraph_open' || t.type === 'heading_open') && tokens[i + 1]?.type === 'inline') {
      blocks.push(inlineText(tokens[i + 1].children))
      i += 1
    } else if (t.type === 'code_block' || t.type === 'fence' || t.type === 'html_block') {
      blocks.push(t.content.replace(/\n$/, ''))
    }
  }
  const text = blocks.join('\n\n')
  return (text === '' ? plain.trim() : text).split('\n')
}

/**
 * Takes over plain-text pastes: each line of `pasteLines` becomes a paragraph that replaces the
 * selection, in one transaction marked as a paste. Without plain text, the engine's paste applies.
 */
export const PlainTextPaste = Extension.create({
  name: 'mzPlainTextPaste',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('mzPlainTextPaste'),
        props: {
          handlePaste: (view, event) => {
            const plain = event.clipboardData?.getData('text/plain')
            if (!plain) return false
            const { schema } = view.state
            const nodes = pasteLines(plain).map((line) => schema.nodes.paragraph.create(null, line ? schema.text(line) : null))
            const tr = view.state.tr.replaceSelection(new Slice(Fragment.from(nodes), 1, 1))
            view.dispatch(tr.setMeta('paste', true).setMeta('uiEvent', 'paste').scrollIntoView())
            return true
          },
        },
      }),
    ]
  },
})
