// "mz-novel-rank": the last filter the rank page showed, kept across restarts; the home page's
// trend card sends it to the service when no filter is pinned.
import { defineStore } from 'pinia'
import type { RankFilter } from '@/core/api/novelRank'

export const useNovelRankStore = defineStore('mz-novel-rank', {
  state: () => ({ lastFilter: null as RankFilter | null }),
  actions: {
    setLastFilter(filter: RankFilter | null) {
      this.lastFilter = filter ? { ...filter } : null
    },
  },
  persist: { key: 'mz-novel-rank', paths: ['lastFilter'] },
})
