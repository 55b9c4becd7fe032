import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAppConfigStore } from '@/core/stores/appConfig'
import { checkImageFile, rewriteUploadUrl, uploadImage, type UploadSettings } from './upload'
import { resetRequestState } from './request'
import { toast } from './notify'
import { sendJson, startServer, useOrigin, type TestServer } from './testing/httpServer'

let server: TestServer

beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})
beforeEach(() => {
  useOrigin(server.origin)
  setActivePinia(createPinia())
  server.reset()
  resetRequestState()
  vi.spyOn(toast, 'error').mockImplementation(() => {})
})

function image(name: string, sizeBytes: number, type = 'image/png'): File {
  return new File([new Uint8Array(sizeBytes)], name, { type })
}

const MB = 1024 * 1024

describe('image checks, in order', () => {
  const cases: { name: string; file: File | null; opts: { maxSizeMB?: number; scene?: string }; settings: UploadSettings; want: string | null }[] = [
    { name: 'no file', file: null, opts: {}, settings: { enabled: false }, want: '未选择文件' },
    { name: 'uploads off before the type check', file: image('a.txt', 10, 'text/plain'), opts: {}, settings: { enabled: false }, want: '上传功能暂未开放' },
    { name: 'not an image', file: image('a.txt', 10, 'text/plain'), opts: {}, settings: {}, want: '仅支持上传图片' },
    { name: '5.5 MB avatar', file: image('a.png', 5.5 * MB), opts: { maxSizeMB: 5, scene: 'avatar' }, settings: {}, want: '图片大小不能超过 5MB' },
    { name: 'scene limit from configuration', file: image('a.png', 3 * MB), opts: { maxSizeMB: 10, scene: 'aiCover' }, settings: { limits: { aiCover: { maxSizeMb: 2 } } }, want: '图片大小不能超过 2MB' },
    { name: 'default record when the scene has none', file: image('a.png', 2 * MB), opts: { scene: 'bookCover' }, settings: { limits: { default: { maxSizeMB: 1 } } }, want: '图片大小不能超过 1MB' },
    { name: 'exactly at the limit', file: image('a.png', 5 * MB), opts: {}, settings: {}, want: null },
    {
      name: 'extension outside the list',
      file: image('photo.GIF', 10, 'image/gif'),
      opts: {},
      settings: { limits: { default: { extensions: [' .PNG', 'jpg', '', '.webp'] } } },
      want: '仅支持 .png、.jpg、.webp 格式',
    },
    { name: 'extension in the allowed list', file: image('photo.JPG', 10, 'image/jpeg'), opts: {}, settings: { limits: { default: { allowedExtensions: ['jpg'] } } }, want: null },
  ]
  it.each(cases)('$name', ({ file, opts, settings, want }) => {
    const run = () => checkImageFile(file, opts, settings)
    if (want === null) expect(run).not.toThrow()
    else expect(run).toThrow(want)
  })
})

describe('uploadImage', () => {
  it('refuses a 5.5 MB avatar before any request is sent', async () => {
    await expect(uploadImage(image('me.png', 5.5 * MB), { maxSizeMB: 5, scene: 'avatar' })).rejects.toThrow(
      '图片大小不能超过 5MB',
    )
    expect(server.requests).toHaveLength(0)
  })

  it('honours uploads switched off in the public configuration', async () => {
    useAppConfigStore().setConfig({ upload: { enabled: false } })
    await expect(uploadImage(image('me.png', 10))).rejects.toThrow('上传功能暂未开放')
    expect(server.requests).toHaveLength(0)
  })

  it('posts the file and scene as multipart form data and answers the stored address', async () => {
    server.route('POST', '/api/base/comm/upload', (req, res) => {
      expect(req.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/)
      expect(req.body).toContain('name="scene"')
      expect(req.body).toContain('bookCover')
      expect(req.body).toContain('filename="cover.png"')
      sendJson(res, { code: 200, data: '/upload/covers/1.png' })
    })
    await expect(uploadImage(image('cover.png', 64), { scene: 'bookCover' })).resolves.toBe('/upload/covers/1.png')
  })
})

describe('upload address rewrite', () => {
  it.each([
    { input: '', want: '' },
    { input: 'blob:http://x/1', want: 'blob:http://x/1' },
    { input: 'data:image/png;base64,AA', want: 'data:image/png;base64,AA' },
    { input: '/upload/a/b.png', want: 'SERVICE/upload/a/b.png' },
    { input: 'http://localhost:8080/upload/a.png?x=1#f', want: 'SERVICE/upload/a.png?x=1#f' },
    { input: 'http://0.0.0.0/upload/a.png', want: 'SERVICE/upload/a.png' },
    { input: 'http://127.0.0.1:9/upload/a.png', want: 'SERVICE/upload/a.png' },
    { input: 'https://cdn.example.com/upload/a.png', want: 'https://cdn.example.com/upload/a.png' },
    { input: 'http://localhost/static/a.png', want: 'http://localhost/static/a.png' },
    { input: 'http://[::1', want: 'http://[::1' },
  ])('$input → $want', ({ input, want }) => {
    expect(rewriteUploadUrl(input)).toBe(want.replace('SERVICE', server.origin))
  })
})
