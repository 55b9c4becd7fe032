import { createRouter, createWebHistory, type RouterHistory } from 'vue-router'
import { routes } from './routes'
import { installGuard, type GuardSession } from './guard'

export function createAppRouter(session: () => GuardSession, history: RouterHistory = createWebHistory('/')) {
  const router = createRouter({ history, routes })
  installGuard(router, session)
  return router
}

export { routes }
