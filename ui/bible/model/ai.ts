// The AI buttons of the story-bible panels: one rich completion whose answer replaces a field.
import { aiRichCompletion } from '@/core/api/ai'
import { CanceledError } from '@/core/request'

export const numberOr0 = (v: unknown) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

/** The answer's text; throws "AI 暂无返回内容" for a blank one. */
export async function aiRewrite(scene: string, variables: Record<string, unknown>, bookId: unknown, model: string | undefined, signal: AbortSignal): Promise<string> {
  const reply = await aiRichCompletion({ scene, variables, bookId: numberOr0(bookId), model, signal })
  const text = typeof reply?.data === 'string' ? reply.data.trim() : ''
  if (!text) throw new Error('AI 暂无返回内容')
  return text
}

export function isCanceled(error: unknown): boolean {
  return error instanceof CanceledError || (error instanceof DOMException && error.name === 'AbortError')
}
