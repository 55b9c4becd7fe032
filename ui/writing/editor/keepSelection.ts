// The browser hides a text selection once the editor loses focus (to the selection toolbar, a
// panel, a dialog). This keeps it visible: while the editor is not focused, the selected range
// carries the class "mz-selection-kept".
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'

export const keepSelectionKey = new PluginKey<boolean>('mzKeepSelection')
export const KEPT_SELECTION_CLASS = 'mz-selection-kept'

export const KeepSelection = Extension.create({
  name: 'mzKeepSelection',
  addProseMirrorPlugins() {
    return [
      new Plugin<boolean>({
        key: keepSelectionKey,
        state: {
          // Whether the editor has focus.
          init: () => false,
          apply: (tr, focused) => {
            const meta = tr.getMeta(keepSelectionKey)
            return typeof meta === 'boolean' ? meta : focused
          },
        },
        props: {
          decorations(state) {
            const { from, to, empty } = state.selection
            if (empty || keepSelectionKey.getState(state)) return null
            return DecorationSet.create(state.doc, [Decoration.inline(from, to, { class: KEPT_SELECTION_CLASS })])
          },
          handleDOMEvents: {
            focus(view) {
              view.dispatch(view.state.tr.setMeta(keepSelectionKey, true).setMeta('addToHistory', false))
              return false
            },
            blur(view) {
              view.dispatch(view.state.tr.setMeta(keepSelectionKey, false).setMeta('addToHistory', false))
              return false
            },
          },
        },
      }),
    ]
  },
})
