import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const push = vi.fn()
vi.mock('vue-router', () => ({ useRouter: () => ({ push }) }))
const rankHomeTrend = vi.fn()
vi.mock('@/core/api/novelRank', () => ({ rankHomeTrend: (...args: unknown[]) => rankHomeTrend(...args) }))

import { useNovelRankStore } from '../stores/novelRank'
import TrendCard from './TrendCard.vue'

function signIn(on: boolean) {
  localStorage.setItem('mz-user', JSON.stringify(on ? { token: 't', refreshToken: 'r', isLoggedIn: true } : {}))
}

async function mounted() {
  const wrapper = mount(TrendCard, { global: { plugins: [ElementPlus] } })
  await flushPromises()
  return wrapper
}
const text = (w: ReturnType<typeof mount>, test: string) =>
  w.findAll(`[data-test="${test}"]`).map((e) => e.text())

describe('home trend card', () => {
  beforeEach(() => {
    localStorage.clear()
    push.mockReset()
    rankHomeTrend.mockReset()
    setActivePinia(createPinia())
  })
  afterEach(() => localStorage.clear())

  it('sends the last filter, shows the first three books with their moves and opens the rank page', async () => {
    signIn(true)
    useNovelRankStore().setLastFilter({ siteCode: 'qidian', rankType: 'monthTicket', gender: 'male', sourceId: 7, categoryCode: 'c1', categoryName: null })
    rankHomeTrend.mockResolvedValue({
      code: 200,
      data: {
        updatedAt: '05-06 更新',
        contextText: '起点 · 月票榜',
        items: [
          { rank: 1, name: '甲书', rankChangeDelta: 2 },
          { rank: 2, bookTitle: '乙书', rankChange: -1 },
          { rank: 3, rankChangeDelta: 0 },
          { rank: 4, name: '丁书' },
        ],
        routeQuery: { siteCode: 'qidian', rankType: 'monthTicket', gender: 'male' },
      },
    })
    const w = await mounted()
    expect(rankHomeTrend).toHaveBeenCalledWith({ siteCode: 'qidian', rankType: 'monthTicket', gender: 'male', sourceId: 7, categoryCode: 'c1', categoryName: undefined })
    expect(text(w, 'home-trend-item')).toEqual(['1甲书↑2位', '2乙书↓1位', '3未知作品持平'])
    expect(text(w, 'home-trend-updated')).toEqual(['05-06 更新'])
    expect(w.text()).toContain('我的赛道风向')
    expect(w.text()).toContain('暂无榜单摘要，点击查看完整榜单。')
    await w.find('[data-test="home-trend-card"]').trigger('click')
    expect(push).toHaveBeenCalledWith({ path: '/novelRank', query: { siteCode: 'qidian', rankType: 'monthTicket', gender: 'male' } })
  })

  it('a failure empties the items and says so; signed out it keeps the waiting texts', async () => {
    signIn(true)
    rankHomeTrend.mockRejectedValue({ code: 500, message: '服务繁忙' })
    let w = await mounted()
    expect(text(w, 'home-trend-item')).toEqual([])
    expect(text(w, 'home-trend-updated')).toEqual(['--'])
    expect(w.text()).toContain('榜单风向暂时获取失败，请稍后重试。')
    w.unmount()

    setActivePinia(createPinia())
    signIn(false)
    rankHomeTrend.mockClear()
    w = await mounted()
    expect(rankHomeTrend).not.toHaveBeenCalled()
    expect(text(w, 'home-trend-updated')).toEqual(['--'])
    expect(text(w, 'home-trend-context')).toEqual(['全网热点'])
    expect(w.text()).toContain('暂无榜单风向数据，稍后再看看。')
  })
})
