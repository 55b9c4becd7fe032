// Authors and books on a running mz-service, made through its HTTP interface: a registered
// account, its profile as the session store keeps it, and a book with one volume and chapter.

export interface Tokens {
  token: string
  refreshToken: string
}

let phoneSeq = 0

export interface Credentials {
  phone?: string
  password?: string
}

/**
 * Registers an author: with the given phone and password (a test that signs in through the
 * dialog types them), else a fresh phone number (different per call and per run).
 */
export async function register(origin: string, credentials: Credentials = {}): Promise<Tokens> {
  phoneSeq += 1
  const phone = credentials.phone ?? `137${String(Date.now()).slice(-6)}${String(phoneSeq % 100).padStart(2, '0')}`
  const res = await fetch(`${origin}/api/user/login/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone, password: credentials.password ?? 'secret-123', loginPlatform: 'web' }),
  })
  const body = (await res.json()) as { data?: Tokens }
  if (!body.data?.token) throw new Error(`registration failed: ${JSON.stringify(body)}`)
  return body.data
}

/** One call of the service as the author; rejects unless the envelope's code is 200. */
export async function api(origin: string, tokens: Tokens, path: string, body?: unknown, method = body === undefined ? 'GET' : 'POST'): Promise<any> {
  const res = await fetch(`${origin}/api${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens.token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = (await res.json()) as any
  if (json.code !== 200) throw new Error(`${path}: ${JSON.stringify(json)}`)
  return json.data
}

/**
 * The "mz-user" value of a signed-in session with the author's real profile, as signing in
 * stores it: the profile id is the author key under which chapter drafts are kept.
 */
export async function sessionValue(origin: string, tokens: Tokens): Promise<string> {
  const profile = await api(origin, tokens, '/user/info/person')
  if (profile?.id === undefined && profile?.userId === undefined) throw new Error(`profile without id: ${JSON.stringify(profile)}`)
  return JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0, ...profile } })
}

/** A book with one volume holding one chapter titled `chapterTitle`. */
export async function bookWithChapter(origin: string, tokens: Tokens, bookTitle: string, chapterTitle = '第1章'): Promise<{ bookId: number; chapterId: number }> {
  const book = await api(origin, tokens, '/writing/book/bookAdd', { title: bookTitle })
  await api(origin, tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
  const [volume] = await api(origin, tokens, `/writing/volume/volumeTree?bookId=${book.id}`)
  const chapter = await api(origin, tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: chapterTitle, volumeId: String(volume.id) })
  const chapterId = Number(chapter?.id ?? chapter)
  if (!chapterId) throw new Error(`chapterAdd answered ${JSON.stringify(chapter)}`)
  return { bookId: Number(book.id), chapterId }
}

/** The service's copy of a chapter. */
export function chapterDetail(origin: string, tokens: Tokens, chapterId: number): Promise<{ title: string; textContent: string; contentVersion: number }> {
  return api(origin, tokens, `/writing/chapter/chapterDetail?id=${chapterId}`)
}
