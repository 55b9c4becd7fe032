import { afterEach, describe, expect, it, vi } from 'vitest'
import { exportFilters, saveExportFile } from './exportFile'

// The host writes an export only to the very path its save dialog returned; this fake bridge
// keeps the same rule, so the helper has to pass that path back untouched.
function installHost(dialogAnswer: string | null) {
  const written: Array<{ filePath: string; bytes: number[] }> = []
  const dialogs: any[] = []
  const granted = new Set<string>()
  ;(window as any).__MZ_IPC__ = {
    label: 'main',
    async invoke(cmd: string, args: any) {
      if (cmd === 'plugin:dialog|save') {
        dialogs.push(args)
        if (dialogAnswer) granted.add(dialogAnswer)
        return dialogAnswer
      }
      if (cmd === 'write_export_file') {
        if (!granted.delete(args.filePath)) throw '只能写入保存对话框中选定的文件'
        written.push(args)
        return null
      }
      throw `Command ${cmd} not found`
    },
  }
  return Object.assign(written, { dialogs })
}

afterEach(() => {
  delete (window as any).__MZ_IPC__
})

describe('saving an export', () => {
  it('in the host, writes the bytes to exactly the path the save dialog gave', async () => {
    const path = '/home/作者/导出 文件/长夜.txt'
    const written = installHost(path)
    const blob = new Blob([new Uint8Array([0xe9, 0x95, 0xbf, 0, 255])])
    await expect(saveExportFile(blob, '长夜.txt')).resolves.toBe(true)
    expect([...written]).toEqual([{ filePath: path, bytes: [0xe9, 0x95, 0xbf, 0, 255] }])
    expect(written.dialogs).toEqual([{ defaultPath: '长夜.txt', title: '保存导出文件', filters: [{ name: 'TXT 文本', extensions: ['txt'] }] }])
  })

  it.each([
    ['书.txt', 'TXT 文本', 'txt'],
    ['书.DOC', 'Word 文档', 'doc'],
    ['书.docx', 'Word 文档', 'docx'],
    ['章节.zip', 'ZIP 压缩包', 'zip'],
    ['榜单.xlsx', 'Excel 文件', 'xlsx'],
    ['工作流.json', 'JSON 文件', 'json'],
    ['封面.png', '图片', 'png'],
    ['封面.JPG', '图片', 'jpg'],
    ['封面.jpeg', '图片', 'jpeg'],
    ['封面.webp', '图片', 'webp'],
    ['数据.csv', '文件', 'csv'],
  ])('names the save filter of %s "%s"', (fileName, name, ext) => {
    expect(exportFilters(fileName)).toEqual([{ name, extensions: [ext] }])
  })

  it('gives no filter to a name without an extension', () => {
    expect(exportFilters('README')).toEqual([])
  })

  it('in the host, a cancelled dialog writes nothing', async () => {
    const written = installHost(null)
    await expect(saveExportFile(new Blob(['x']), 'a.txt')).resolves.toBe(false)
    expect([...written]).toEqual([])
  })

  it('outside the host, hands the file to the browser as a download', async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    try {
      await expect(saveExportFile(new Blob(['x']), '书.txt')).resolves.toBe(true)
      expect(click).toHaveBeenCalledTimes(1)
      expect((click.mock.instances[0] as unknown as HTMLAnchorElement).download).toBe('书.txt')
    } finally {
      click.mockRestore()
    }
  })
})
