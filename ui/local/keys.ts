// Keys that tie local records to an author, a book and a chapter.

export interface AuthorIdentity {
  profile?: { id?: unknown; userId?: unknown; uid?: unknown } | null
  token?: string | null
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== ''
}

/** 32-bit string hash (h = h * 31 + c, wrapping), as used for session-only author keys. */
export function tokenHash(token: string): number {
  let h = 0
  for (let i = 0; i < token.length; i += 1) {
    h = (Math.imul(h, 31) + token.charCodeAt(i)) | 0
  }
  return h
}

/**
 * The author key: the profile's id (else userId, else uid) as text; without a
 * profile id but with a token, "session-" and the absolute token hash; else "guest".
 */
export function authorKeyOf(identity: AuthorIdentity): string {
  const profile = identity.profile ?? {}
  for (const field of ['id', 'userId', 'uid'] as const) {
    const value = profile[field]
    if (present(value)) return String(value)
  }
  if (identity.token) return `session-${Math.abs(tokenHash(identity.token))}`
  return 'guest'
}

export function storageKeyOf(userId: string | number, bookId: string | number, chapterId: number | string): string {
  return `${userId}:${bookId}:${chapterId}`
}

export function versionIdOf(
  userId: string | number,
  bookId: string | number,
  chapterId: number | string,
  source: string,
  createdAt: number,
): string {
  return `${userId}:${bookId}:${chapterId}:${source}:${createdAt}`
}

export const SAVE_CONTENT_ACTION = 'save_content'

export function syncActionIdOf(userId: string | number, bookId: string | number, chapterId: number | string): string {
  return `${userId}:${bookId}:${chapterId}:${SAVE_CONTENT_ACTION}`
}
