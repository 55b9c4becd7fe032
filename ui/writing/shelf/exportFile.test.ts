import { afterEach, describe, expect, it, vi } from 'vitest'
import { saveExportFile } from './exportFile'

// The host writes an export only to the very path its save dialog returned; this fake bridge
// keeps the same rule, so the helper has to pass that path back untouched.
function installHost(dialogAnswer: string | null) {
  const written: Array<{ filePath: string; bytes: number[] }> = []
  const granted = new Set<string>()
  ;(window as any).__MZ_IPC__ = {
    label: 'main',
    async invoke(cmd: string, args: any) {
      if (cmd === 'plugin:dialog|save') {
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
  return written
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
    expect(written).toEqual([{ filePath: path, bytes: [0xe9, 0x95, 0xbf, 0, 255] }])
  })

  it('in the host, a cancelled dialog writes nothing', async () => {
    const written = installHost(null)
    await expect(saveExportFile(new Blob(['x']), 'a.txt')).resolves.toBe(false)
    expect(written).toEqual([])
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
