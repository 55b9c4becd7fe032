// Entries of the sidebar and when each is highlighted.
export interface NavItem {
  label: string
  path: string
  icon: string
  /** Highlighted for every address that starts with `path`, not only the exact one. */
  prefix?: boolean
}

export const NAV_MAIN: NavItem[] = [
  { label: '首页', path: '/novel', icon: 'HomeFilled' },
  { label: '我的作品', path: '/myBooks', icon: 'Notebook' },
  { label: '工作流建书', path: '/workflowBook', icon: 'SetUp', prefix: true },
  { label: '码字统计', path: '/writeStatistics', icon: 'DataLine' },
]

export const NAV_INSIGHT: NavItem[] = [
  { label: '榜单风向', path: '/novelRank', icon: 'TrendCharts' },
  { label: '竞品拆书', path: '/bookBreakdown', icon: 'Scissor', prefix: true },
  { label: '灵感素材', path: '/inspiration', icon: 'MagicStick' },
]

export function isNavActive(item: Pick<NavItem, 'path' | 'prefix'>, currentPath: string): boolean {
  return currentPath === item.path || (!!item.prefix && currentPath.startsWith(item.path))
}
