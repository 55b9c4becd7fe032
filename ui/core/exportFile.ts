// Saving an exported file: the native save dialog and the host's file writer on the desktop,
// a browser download elsewhere. Answers false when the author cancelled.
import { invoke, isDesktop } from '@/core/desktop'
import { toast } from '@/core/notify'
import { showErrorToast } from '@/core/request'

export function extensionOf(fileName: string): string {
  const i = fileName.lastIndexOf('.')
  return i > 0 ? fileName.slice(i + 1).toLowerCase() : ''
}

const FILTER_NAMES: Record<string, string> = {
  txt: 'TXT 文本',
  doc: 'Word 文档',
  docx: 'Word 文档',
  zip: 'ZIP 压缩包',
  xlsx: 'Excel 文件',
  json: 'JSON 文件',
  png: '图片',
  jpg: '图片',
  jpeg: '图片',
  webp: '图片',
}

/** The save dialog's one filter for a file name: named after its kind; none without an extension. */
export function exportFilters(fileName: string): Array<{ name: string; extensions: string[] }> {
  const ext = extensionOf(fileName)
  return ext ? [{ name: FILTER_NAMES[ext] ?? '文件', extensions: [ext] }] : []
}

export async function saveExportFile(blob: Blob, fileName: string): Promise<boolean> {
  if (isDesktop()) {
    const path = await invoke<string | null>('plugin:dialog|save', {
      defaultPath: fileName,
      title: '保存导出文件',
      filters: exportFilters(fileName),
    })
    if (!path) return false
    const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()))
    await invoke('write_export_file', { filePath: path, bytes })
    return true
  }
  const url = URL.createObjectURL(blob)
  try {
    const a = document.createElement('a')
    a.href = url
    a.download = fileName
    a.rel = 'noopener'
    document.body.appendChild(a)
    a.click()
    a.remove()
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 30_000)
  }
  return true
}

/** An export reply that is a JSON error envelope: shows its message and answers true. */
export async function reportJsonError(blob: Blob): Promise<boolean> {
  if (!(blob.type || '').includes('application/json')) return false
  try {
    const body = JSON.parse(await blob.text())
    showErrorToast({ message: typeof body?.msg === 'string' ? body.msg : '' }, '导出失败')
  } catch {
    toast.error('导出失败')
  }
  return true
}
