// The novel rank page in a real browser against a real mz-service with its sample lists: platform
// and rank-type switches, code mode, the analysis panel, two books compared, the spreadsheet
// export, the home trend pin (the trend answer and the home page's card following it); signed out,
// the lists show and the analysis asks to sign in without a toast.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { openPage } from '../support/browser'
import { serviceAndBrowser } from '../support/suite'

const suite = serviceAndBrowser()
const { api, register } = suite

const until = <T>(fn: () => T | Promise<T>, timeout = 20_000) => expect.poll(fn, { timeout, interval: 100 })

describe('novel rank', () => {
  it('switches lists, analyses them, compares two books, exports and pins the filter', async () => {
    const tokens = await register()
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin, {
      localStorage: {
        'mz-user': JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }),
      },
    })
    try {
      await page.goto('/novelRank')
      const rows = page.locator('[data-test="rank-table"] .el-table__body tr')
      await rows.first().waitFor()
      // fanqie: the merge of its category lists, sample data said so.
      await until(() => page.locator('[data-test="rank-cutoff"]').innerText()).toContain('样例数据')
      await until(() => page.locator('.el-table__header').innerText()).toContain('在读')
      await expect(page.locator('.mz-medal-1').first().innerText()).resolves.toBe('1')

      // qidian: overall lists only, so its categories are chosen by code.
      await page.locator('[data-test="rank-platform-qidian"]').click()
      await page.locator('[data-test="rank-type-recommend"]').click()
      await until(() => page.locator('.el-table__header').innerText()).toContain('推荐票变化')
      await page.locator('[data-test="rank-category-chip"]', { hasText: '都市' }).click()
      await until(async () => {
        const cats = await rows.locator('td:nth-child(3)').allInnerTexts()
        return cats.length > 0 && cats.every((c) => c.startsWith('都市'))
      }).toBe(true)

      // The analysis: the charts draw, the rank change of the overall list lists books.
      await page.locator('[data-test="rank-analysis-toggle"]').click()
      await page.locator('[data-test="rank-module-category"] canvas').waitFor()
      await page.locator('[data-test="rank-module-tags"] canvas').waitFor()
      await page.locator('[data-test="rank-module-change"] li').first().waitFor()
      await until(() => page.locator('[data-test="rank-analysis-context"]').innerText()).toContain('起点中文网 · 推荐榜 · 男频 · 都市')

      // Two books compared.
      const adds = page.locator('[data-test="rank-compare-add"]')
      await adds.nth(0).click()
      await adds.nth(1).click()
      await adds.nth(1).click()
      await until(() => page.locator('[data-test="rank-compare-chip"]').count()).toBe(2)
      await until(() => page.locator('.el-message').last().innerText()).toContain('已在对比列表')
      await page.locator('[data-test="rank-compare-start"]').click()
      await page.locator('[data-test="rank-module-competitor"] canvas').waitFor()

      // The export: a spreadsheet named after the list.
      const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test="rank-export"]').click()])
      expect(download.suggestedFilename()).toMatch(/^起点中文网推荐榜男频推荐票排行榜_都市_\d{4}-\d{2}-\d{2}\.xlsx$/)
      const bytes = readFileSync((await download.path())!)
      expect(bytes.subarray(0, 2).toString()).toBe('PK')
      await until(() => page.locator('.el-message', { hasText: '导出成功' }).count()).toBeGreaterThan(0)

      // The pin: stored on the service, and the home trend follows it before the last filter.
      await page.locator('[data-test="rank-pin"]').click()
      await until(() => page.locator('[data-test="rank-pin"]').innerText()).toBe('取消首页风向')
      const pref = await api(tokens, '/statistics/novelRank/homePreference', undefined, 'GET')
      expect(pref).toMatchObject({ siteCode: 'qidian', rankType: 'recommend', gender: 'male', categoryCode: 'dushi', categoryName: '都市' })
      const trend = await api(tokens, '/statistics/novelRank/homeTrend?siteCode=fanqie&rankType=reading&gender=male', undefined, 'GET')
      expect(trend.routeQuery).toMatchObject({ siteCode: 'qidian', rankType: 'recommend', categoryCode: 'dushi' })
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('mz-novel-rank'))) ?? 'null')
      expect(stored.lastFilter).toMatchObject({ siteCode: 'qidian', rankType: 'recommend', categoryCode: 'dushi' })

      // A platform without lists for women says so.
      await page.locator('[data-test="rank-platform-zongheng"]').click()
      await page.locator('[data-test="rank-gender-female"]').click()
      await until(() => page.locator('[data-test="rank-chip-note"]').innerText()).toBe('暂无榜单来源，请在后台配置')
      await until(() => page.locator('[data-test="rank-pin"]').innerText()).toBe('设为首页风向')

      // The home page's trend card shows the pinned list, not the one browsed last, and opens it.
      expect(trend.contextText).toContain('起点中文网')
      await page.goto('/novel')
      await until(() => page.locator('[data-test="home-trend-context"]').innerText()).toBe(trend.contextText)
      const cardItems = page.locator('[data-test="home-trend-item"] .mz-trend-name')
      await until(() => cardItems.allInnerTexts()).toEqual(
        trend.items.slice(0, 3).map((i: { name?: string; bookTitle?: string }) => i.name || i.bookTitle),
      )
      await page.locator('[data-test="home-trend-card"]').click()
      await until(() => new URL(page.url()).pathname).toBe('/novelRank')
      expect(Object.fromEntries(new URL(page.url()).searchParams)).toMatchObject({ siteCode: 'qidian', rankType: 'recommend' })
      expect(errors).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('signed out shows the lists, and the analysis asks to sign in without a toast', async () => {
    const { context, page, errors } = await openPage(suite.browser, suite.service.origin)
    try {
      await page.goto('/novelRank?siteCode=jjwxc&gender=female')
      await page.locator('[data-test="rank-table"] .el-table__body tr').first().waitFor()
      await until(() => page.locator('.el-table__header').innerText()).toContain('积分')
      await page.locator('[data-test="rank-analysis-toggle"]').click()
      await until(() => page.locator('[data-test="rank-analysis"]').innerText()).toContain('请先登录后查看')
      expect(await page.locator('[data-test="rank-analysis"]').getByText('请先登录后查看').count()).toBe(3)
      expect(await page.locator('.el-message').count()).toBe(0)
      expect(errors).toEqual([])
    } finally {
      await context.close()
    }
  })
})
