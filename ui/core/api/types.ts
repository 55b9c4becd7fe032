// What the writing service answers, inside the envelope's `data`. Ids are numbers and times are
// text ("YYYY-MM-DD HH:mm:ss") as the service sends them; callers that compare ids with route
// parameters still compare them as text. Type aliases rather than interfaces, so a reply also fits
// the looser record types of code that keeps unknown fields (the chapter store, the sync engine).

/** One page of a list. */
export type Page<T> = {
  list: T[]
  pagination: { page: number; size: number; total: number }
}

export type Book = {
  id: number
  title: string
  platform: string
  perspective: string
  audience: string
  category: string
  groupId: number | null
  tags: string[]
  intro: string
  coverUrl: string
  status: number
  createTime: string
  updateTime: string
  wordCount: number
  chapterCount: number
}

export type BookGroup = {
  id: number
  title: string
  createTime?: string
  updateTime?: string
  bookCount?: number
}

export type Volume = {
  id: number
  bookId: number
  title: string
  summary: string
  sortNo: number
  createTime: string
  updateTime: string
}

/** A chapter as the catalog lists it (no text). */
export type ChapterNode = {
  id: number
  bookId: number
  volumeId: number
  title: string
  summary: string
  wordCount: number
  sortNo: number
  createTime: string
  updateTime: string
  contentVersion: number
}

export type VolumeNode = Volume & {
  children: ChapterNode[]
}

export type ChapterDetail = {
  id: number
  bookId: number
  volumeId: number
  title: string
  summary: string
  textContent: string
  contentJson: unknown
  contentVersion: number
  wordCount: number
  createTime: string
  updateTime: string
  sortNo: number
}

/** An accepted save; a refused one (stale version) is an HTTP 409 error carrying the service's copy. */
export type SavedContent = {
  id: number
  contentVersion: number
  wordCount: number
  updateTime: string
}

/**
 * One item of a batch save's answer, in the order sent: code 200 with the accepted save, or the
 * refusal of that chapter alone (409 with the service's copy, 404 for a chapter that is gone).
 */
export type SavedContentItem = {
  id: number
  code: number
  msg: string
  data: SavedContent | { remote?: unknown; currentVersion?: number } | null
}

export type RestoredContent = {
  chapterId: number
  contentVersion: number
  wordCount: number
  updateTime: string
}

/** A version as the history list gives it: an excerpt instead of its text. */
export type ChapterHistorySummary = {
  id: number
  chapterId: number
  contentVersion: number
  versionName: string
  title: string
  wordCount: number
  type: number
  remark: string
  createTime: string
  source: string
  preview: string
}

/** One version with its text and document. */
export type ChapterHistoryEntry = Omit<ChapterHistorySummary, 'preview'> & {
  textContent: string
  contentJson: unknown
}

export type ImportedChapterPreview = {
  title: string
  wordCount: number
  volumeTitle: string
}

export type BookImportPreview = {
  title: string
  intro: string
  encoding: string
  chapterCount: number
  volumeCount: number
  totalWordCount: number
  warnings: string[]
  chaptersPreview: ImportedChapterPreview[]
}

export type BookImportResult = {
  bookId: number
  title: string
  volumeCount: number
  chapterCount: number
  totalWordCount: number
  warnings: string[]
}

export type ChapterImportPreview = {
  chapterCount: number
  volumeCount: number
  encoding: string
  warnings: string[]
  // placement: where the volume's chapters will go ("追加到分卷“第二卷”的末尾").
  volumes: { title: string; chapterCount: number; placement: string }[]
  chaptersPreview: ImportedChapterPreview[]
}

export type ChapterImportResult = {
  addedVolumes: number
  addedChapters: number
  addedWordCount: number
  updatedBookWordCount: number
  warnings: string[]
}

export type PlanSummary = {
  date: string
  targetWords: number
  todayWords: number
}

export type StatisticsOverview = {
  date: string
  targetWords: number
  todayWords: number
  weekWords: number
  monthWords: number
  allWords: number
  writingDuration: number
  idleDuration: number
}

export type StatisticsTrend = {
  list: { date: string; words: number }[]
  avgWords: number
  maxWords: number
  totalWords: number
}

export type StatisticsCalendar = {
  list: { date: string; words: number; writingDuration: number; idleDuration: number }[]
  targetWords: number
  monthMaxWords: number
  monthTotalWords: number
  monthAvgWords: number
  diffAvgWords: number
}

export type Notice = {
  id: number
  title: string
  content: string
  type: number
  link: string
  publishTime: string
  read: boolean
}

export type FeedbackEntry = {
  id: number
  title: string
  description: string
  contact: string
  status: number
  reply: string
  createTime: string
  contextInfo: unknown
  source: string
}

export type UserProfile = {
  id: number
  userId: number
  phone: string
  nickname: string
  avatar: string
  points: number
  level: number
  memberExpireTime: string
  createTime: string
}

/** Other areas' rows (characters, outlines, world settings, inspiration) until their pages type them. */
export type Row = Record<string, unknown>

// --- Story bible ---

/** A character as the service returns it (`groupId` null: no group). */
export interface BibleCharacter {
  id: number
  bookId: number
  groupId: number | null
  name: string
  role: number
  gender: number
  age: string
  appearance: string
  personality: string
  background: string
  ability: string
  tags: string[]
  sortNo: number
}

/** A character group or a world-setting group. */
export interface BibleGroup {
  id: number
  bookId: number
  title: string
  sortNo: number
}

export interface WorldSetting {
  id: number
  bookId: number
  groupId: number | null
  name: string
  type: number
  detail: string
  sortNo: number
}

/** A group of the settings tree; the built-in "未分组" has `isVirtual` and no id. */
export interface WorldSettingGroupNode {
  id: number | null
  bookId: number
  title: string
  sortNo: number
  isVirtual?: boolean
  children: WorldSetting[]
}

/** An outline node: a folder (`nodeType` 0) or an outline page (1); `parentId` "0" at the top. */
export interface OutlineNode {
  id: number
  title: string
  content: string
  nodeType: number
  parentId: string
  sortNo: number
  children: OutlineNode[]
}

export interface TextCheckMatch {
  word: string
  typeLabel: string
  count: number
}

export interface TextCheckResult {
  words: string[]
  matches: TextCheckMatch[]
  total: number
}

// ---- storylines, plot bindings and the timeline ----

export type Storyline = {
  id: number
  bookId: number
  title: string
  lineType: 'main' | 'branch' | string
  status: string
  importance: number
  summary: string
}

export type StorylineNode = {
  id: number
  bookId: number
  storylineId: string
  title: string
  nodeType: string
  status: string
  summary: string
  location: string
  chapterIds: string[]
  characterIds: string[]
  settingIds: string[]
  predecessorNodeIds: string[]
  successorNodeIds: string[]
  tags: string[]
  positionX: number
  positionY: number
  sortNo: number
  payload: { anchor?: unknown } | null
}

export type NodeRelation = {
  fromNodeId: string
  toNodeId: string
  relationType: 'branch' | 'peer' | 'link' | string
  description: string
  strength: number
}

export type TimelineEvent = {
  id: number
  bookId: number
  title: string
  lineType: string
  timeLabel: string
  timePoint: string
  timeOrder: number
  storylineId: string | null
  chapterId: string | null
  location: string
  summary: string
  cause: string
  effect: string
  conflictLevel: number
  characterIds: string[]
  settingIds: string[]
  relatedEventIds: string[]
  note: string
}

export type PlotBinding = {
  id: number
  bookId: number
  chapterId: string | null
  anchorStart: number | null
  anchorEnd: number | null
  anchorText: string
  anchorLabel: string
  storylineNodeId: string | null
  timelineEventId: string | null
}

export type StorylineOverview = {
  storylines: Storyline[]
  nodes: StorylineNode[]
  nodeRelations: NodeRelation[]
  timelineEvents: TimelineEvent[]
  bindings: PlotBinding[]
}

// --- Inspirations ---

/** A note of the author's: `content` without its tag, `tag` one word or empty. */
export interface Inspiration {
  id: number
  content: string
  tag: string
  isPinned?: boolean
  createTime?: string
  updateTime?: string
}

/** The author's most-used tags and the suggestion of the day. */
export interface InspirationInsights {
  hotTags: string[]
  dailySuggestion: string
}
