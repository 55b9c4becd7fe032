// The AI calls of the writing service: the two one-shot completions, the model options, the
// workflow assistant and the chat's sessions. The streamed call is core/ai/stream.ts.
import { request, type Envelope, type RequestOptions } from '../request'
import type { AiRequestBody } from '../ai/stream'

export interface AiModel {
  code: string
  name: string
}

export interface AiModelGroup {
  policy: unknown
  defaultModel: unknown
  models: AiModel[]
}

export interface ChatSession {
  id: number | string
  title: string
}

export interface ChatHistoryMessage {
  id: number | string
  role: 'user' | 'ai'
  content: string
}

export type AiCallParams = Omit<AiRequestBody, 'signal' | 'timeout'> & { signal?: AbortSignal; timeout?: number }

function compact(body: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(body)) if (value !== undefined) out[key] = value
  return out
}

/** A one-shot completion; without a signal a newer identical request cancels this one. */
export function aiCompletion(params: AiCallParams): Promise<Envelope<string>> {
  const { signal, timeout, ...body } = params
  const options: RequestOptions = { loading: false, cancel: !signal, signal }
  if (timeout !== undefined) options.timeout = timeout
  return request.post<Envelope<string>>('/ai/ai/completion', compact(body), options)
}

/** A one-shot completion of a rewriting or structured scene; never cancelled by a duplicate. */
export function aiRichCompletion(params: Omit<AiCallParams, 'timeout'>): Promise<Envelope<unknown>> {
  const { signal, ...body } = params as AiCallParams
  return request.post<Envelope<unknown>>('/ai/ai/richCompletion', compact(body), { loading: false, cancel: false, signal })
}

export const aiModelOptions = (groupCode: string) =>
  request.get<Envelope<AiModelGroup | null>>('/ai/model/options', { groupCode }, { loading: false, silentError: true })

export const workflowAssist = <T = { summary?: string }>(data: {
  scene: string
  bookId: number
  chapterId?: number
  draftId?: number
  variables: Record<string, unknown>
}) => request.post<Envelope<T | null>>('/writing/workflow/assist', data, { loading: false, timeout: 300000, cancel: false })

export const chatSessionList = (bookId: string) =>
  request.get<Envelope<ChatSession[]>>('/ai/ai_chat/sessionList', { bookId }, { loading: false, silentError: true })
export const chatCreateSession = (data: { bookId: string; firstQuestion: string }) =>
  request.post<Envelope<ChatSession>>('/ai/ai_chat/createSession', data, { loading: false, cancel: false })
export const chatHistory = (sessionId: string) =>
  request.get<Envelope<ChatHistoryMessage[]>>('/ai/ai_chat/history', { sessionId }, { loading: false })
export const chatDeleteSessions = (ids: number[]) =>
  request.post<Envelope<null>>('/ai/ai_chat/delete', { ids }, { loading: false, cancel: false })
export const chatRenameSession = (data: { id: number; title: string }) =>
  request.post<Envelope<null>>('/ai/ai_chat/renameSession', data, { loading: false, cancel: false })
export const chatDeleteMessage = (id: number | string) =>
  request.post<Envelope<null>>('/ai/ai_chat/deleteMessage', { id }, { loading: false, cancel: false })
