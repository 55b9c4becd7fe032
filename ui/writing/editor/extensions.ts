// The chapter body's editor extensions, in the order they apply: the schema, the kept selection,
// typing accounting, find and replace, the render window, plain-text paste and the AI completion
// and review marks, the marked character and setting names and the sensitive words.
import StarterKit from '@tiptap/starter-kit'
import { KeepSelection } from './keepSelection'
import { RenderWindow } from './renderWindow'
import { PlainTextPaste } from './paste'
import { typingAccountingExtension, type TypingAccounting } from './typingAccounting'
import { FindReplace } from '../aids/findReplace'
import { EntityHighlight } from '../aids/entityHighlight'
import { SensitiveWords } from '../aids/sensitiveWords'
import { AiCopilot } from './ai/aiCopilot'
import { AiReview } from './ai/aiReview'
import type { WritingAssistant } from './ai/assistant'

export interface ChapterExtensionOptions {
  typing: TypingAccounting
  assistant: WritingAssistant
}

export function chapterExtensions({ typing, assistant }: ChapterExtensionOptions) {
  return [
    StarterKit,
    KeepSelection,
    typingAccountingExtension(typing),
    FindReplace,
    RenderWindow,
    PlainTextPaste,
    AiCopilot.configure({
      onFetchSuggestion: (context, mode) => assistant.fetchSuggestion(context, mode),
      onCancelRequest: () => assistant.cancelSuggestion(),
    }),
    AiReview,
    EntityHighlight,
    SensitiveWords,
  ]
}
