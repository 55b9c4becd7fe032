// "提取章纲": writes a chapter's summary from its text with the workflow assistant.
import { chapterDetail, chapterUpdate } from '@/core/api/chapters'
import { workflowAssist } from '@/core/api/ai'
import { toast } from '@/core/notify'
import type { ChapterNode } from './catalog'

// The service keeps a chapter summary of at most this many characters.
const SUMMARY_LIMIT = 2000

/** Resolves to the new summary, or null when none came (the request layer reports failures). */
export async function extractOutline(bookId: string, chapter: ChapterNode): Promise<string | null> {
  try {
    const detail = await chapterDetail({ id: chapter.id })
    const textContent = String(detail?.data?.textContent ?? '')
    const reply = await workflowAssist({
      scene: 'workflow_chapter_summary',
      bookId: Number(bookId),
      chapterId: chapter.id,
      variables: { chapterTitle: chapter.title, chapterSummary: chapter.summary || '', textContent },
    })
    const summary = Array.from(String(reply?.data?.summary ?? '').trim()).slice(0, SUMMARY_LIMIT).join('')
    if (!summary) {
      toast.warning('未生成可用章纲')
      return null
    }
    await chapterUpdate({ id: chapter.id, summary })
    chapter.summary = summary
    toast.success('章纲已更新')
    return summary
  } catch (error) {
    console.warn('[tree] outline extraction failed', error)
    return null
  }
}
