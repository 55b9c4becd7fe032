import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { USER_STORAGE_KEY, useUserStore } from './user'

function freshStore() {
  setActivePinia(createPinia())
  return useUserStore()
}

beforeEach(() => {
  localStorage.clear()
  ;(window as any).happyDOM?.setURL('http://127.0.0.1:4415/novel')
})

describe('session store', () => {
  it('persists every change under "mz-user" and restores it in a new window', () => {
    const store = freshStore()
    store.login('tok', 'ref', { id: 9, nickname: '青衫', points: 30, taskReward: { rewardPoints: 5 } })
    store.updateDailyProgress(1200)
    store.redirectPath = '/myBooks'
    store.showLoginModal = true
    const saved = JSON.parse(localStorage.getItem(USER_STORAGE_KEY)!)
    expect(saved).toMatchObject({ token: 'tok', refreshToken: 'ref', isLoggedIn: true, dailyProgress: { current: 1200 } })
    expect(saved.userInfo).toMatchObject({ id: 9, nickname: '青衫', points: 30 })
    expect(saved.userInfo.taskReward).toBeUndefined()
    expect(saved).not.toHaveProperty('showLoginModal')
    expect(saved).not.toHaveProperty('redirectPath')

    const restored = freshStore()
    expect(restored.isLoggedIn).toBe(true)
    expect(restored.token).toBe('tok')
    expect(restored.userInfo.nickname).toBe('青衫')
    expect(restored.dailyProgress.current).toBe(1200)
    expect(restored.showLoginModal).toBe(false)
    expect(restored.redirectPath).toBe('')
  })

  it.each([
    ['not JSON', '{oops'],
    ['an array', '[1,2]'],
    ['wrong types', '{"token":5,"isLoggedIn":"yes","userInfo":"x","dailyProgress":{"current":"a"}}'],
  ])('starts signed out on a stored entry that is %s', (_name, raw) => {
    localStorage.setItem(USER_STORAGE_KEY, raw)
    const store = freshStore()
    expect(store.isLoggedIn).toBe(false)
    expect(store.token).toBe('')
    expect(store.userInfo.nickname).toBe('墨栈用户')
    expect(store.dailyProgress).toEqual({ current: 3730, target: 5000, reward: 20 })
  })

  it('logout clears tokens and profile but keeps the redirect path', () => {
    const store = freshStore()
    store.login('tok', 'ref', { nickname: '青衫', points: 99 })
    store.redirectPath = '/writing/3'
    store.logout()
    expect(store.token).toBe('')
    expect(store.refreshToken).toBe('')
    expect(store.isLoggedIn).toBe(false)
    expect(store.userInfo).toEqual({ nickname: '墨栈用户', avatar: '', points: 0 })
    expect(store.redirectPath).toBe('/writing/3')
  })

  it('rewrites a given avatar and keeps the old one when the profile has none', () => {
    const store = freshStore()
    store.setUserInfo({ avatar: '/upload/avatar/1.png' })
    expect(store.userInfo.avatar).toBe('http://127.0.0.1:4415/upload/avatar/1.png')
    store.setUserInfo({ nickname: '新名' })
    expect(store.userInfo.avatar).toBe('http://127.0.0.1:4415/upload/avatar/1.png')
    expect(store.avatarUrl).toBe('http://127.0.0.1:4415/upload/avatar/1.png')
    store.updatePoints(42)
    expect(store.userInfo).toMatchObject({ nickname: '新名', points: 42 })
  })
})
