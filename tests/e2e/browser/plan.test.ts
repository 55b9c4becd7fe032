// The writing plan in a real browser against a real mz-service: typed characters reach the exit
// question, the service and the statistics page, and a target set in the plan panel shows in the
// status bar.
import { describe, expect, it } from 'vitest'
import { openPage } from '../support/browser'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()
const { api, register } = suite

function localDay(at = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`
}

const until = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 100 })

describe('writing plan', () => {
  it('counts typing for the exit question and the service, and shows a target set in the panel', async () => {
    const tokens = await register()
    const book = await api(tokens, '/writing/book/bookAdd', { title: '计划之书' })
    await api(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
    const [volume] = await api(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
    await api(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第1章', volumeId: String(volume.id) })

    const { context, page, errors } = await openPage(suite.browser, suite.service.origin, {
      localStorage: {
        'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }),
      },
    })
    await page.goto(`/writing/${book.id}`)
    const body = page.locator('[data-test="chapter-body"] .ProseMirror')
    await body.waitFor()
    const entry = page.locator('[data-test="plan-entry-text"]')
    await until(() => entry.innerText()).toBe('计划：未设置')

    // Key presses and plain text input both count; spaces do not.
    await body.click()
    await page.keyboard.type('天地 玄黄')
    await page.keyboard.insertText('宇宙洪荒')
    await page.keyboard.press('Enter')
    await page.keyboard.type('日月')
    await page.keyboard.press('Backspace')
    await until(() => page.locator('[data-test="chapter-count"]').innerText()).toBe('本章: 9')

    // The plan panel: set a target of 2,000 a day.
    await entry.click()
    const panel = page.locator('[data-test="plan-panel"]')
    await panel.waitFor()
    await until(() => panel.locator('[data-test="plan-session"]').innerText()).toBe('9')
    await panel.locator('[data-test="plan-set-target"]').click()
    const input = page.locator('[data-test="plan-target-input"] input')
    await input.waitFor()
    await input.fill('2000')
    await input.press('Tab')
    await page.locator('[data-test="plan-target-save"]').click()
    await until(() => entry.innerText()).toBe('计划：剩 1,991 字')
    await until(() => panel.locator('[data-test="plan-target"]').innerText()).toBe('今日计划 2000 字')

    // Dragged by its header far past the window's corner, the panel stays inside and keeps its place.
    // The saving mask lingers a moment after the answer; raw mouse moves do not wait for it, so
    // wait until the header is what the pointer meets.
    const brand = panel.locator('.mz-plan-brand')
    const box = (await brand.boundingBox())!
    await until(() =>
      page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('.mz-plan-head'), [box.x + 5, box.y + 5]),
    ).toBe(true)
    await page.mouse.move(box.x + 5, box.y + 5)
    await page.mouse.down()
    await page.mouse.move(box.x + 600, box.y + 300, { steps: 5 })
    await page.mouse.move(4000, 4000, { steps: 5 })
    await page.mouse.up()
    await until(() => page.evaluate(() => localStorage.getItem('mz-writing-plan'))).toBe(
      JSON.stringify({ panelPosition: { x: 1440 - 320, y: 900 - 360 } }),
    )
    await until(async () => (await panel.boundingBox())?.x).toBe(1120)

    // Leaving asks first, with this session's figures; meanwhile the report reaches the service.
    await page.locator('[data-test="writing-exit"]').click()
    const exit = page.locator('[data-test="exit-dialog"]')
    await exit.waitFor()
    await until(() => exit.locator('[data-test="exit-session"]').innerText()).toBe('本次码字 9 字')
    await until(() => exit.locator('[data-test="exit-progress"]').innerText()).toBe('今日计划进度 0%')
    await until(() => exit.locator('[data-test="exit-tip"]').innerText()).toBe('距离目标还差 1991 字，继续冲刺吧！')
    await until(async () => (await api(tokens, `/writing/plan/summary?date=${localDay()}`, undefined, 'GET')).todayWords).toBe(9)
    expect((await api(tokens, `/writing/plan/summary?date=${localDay()}`, undefined, 'GET')).targetWords).toBe(2000)

    // "继续创作" stays; "退出书籍" leaves for the shelf.
    await page.locator('[data-test="exit-stay"]').click()
    await until(() => exit.isVisible()).toBe(false)
    await page.locator('[data-test="writing-exit"]').click()
    await page.locator('[data-test="exit-leave"]').click()
    await page.waitForURL(/\/myBooks$/)

    // The statistics page reads the same day back from the service.
    await page.goto('/writeStatistics')
    await until(() => page.locator('[data-test="stats-today"]').innerText()).toBe('9字')
    await until(() => page.locator('[data-test="stats-target"]').innerText()).toBe('2000字')
    await until(() => page.locator('[data-test="stats-trend-total"]').innerText()).toBe('7日累计 9 字')
    await until(() => page.locator('[data-test="stats-set-target"]').innerText()).toBe('修改计划')
    expect(errors).toEqual([])
    await context.close()
  })
})
