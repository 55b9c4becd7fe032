// Text and background colour of the story bible's rich-text field, as inline styles of a span.
import { Mark, mergeAttributes } from '@tiptap/core'

function colorMark(name: string, cssProperty: 'color' | 'background-color') {
  return Mark.create({
    name,
    addAttributes() {
      return {
        color: {
          default: null,
          parseHTML: (el: HTMLElement) => el.style.getPropertyValue(cssProperty) || null,
          renderHTML: (attrs: { color?: string | null }) => (attrs.color ? { style: `${cssProperty}: ${attrs.color}` } : {}),
        },
      }
    },
    parseHTML() {
      return [{ tag: 'span', getAttrs: (el: HTMLElement) => (el.style.getPropertyValue(cssProperty) ? {} : false) }]
    },
    renderHTML({ HTMLAttributes }) {
      return ['span', mergeAttributes(HTMLAttributes), 0]
    },
  })
}

export const TextColor = colorMark('textColor', 'color')
export const BackColor = colorMark('backColor', 'background-color')

/** Colours offered by the floating bar (content colours, kept with the text). */
export const TEXT_COLORS = ['#c0392b', '#d35400', '#27ae60', '#2471a3', '#7d3c98']
export const BACK_COLORS = ['#fdebd0', '#fcf3cf', '#d5f5e3', '#d6eaf8', '#ebdef0']
