// restart_app starts the program again in the same process slot with the same command line, after
// the main window's exit steps, and the old helper processes go with the old program.
import { execFileSync } from 'node:child_process'
import { readFileSync, readlinkSync } from 'node:fs'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { waitFor } from '../support/webdriver'
import { hostBinary, launchHost, type RunningHost } from './host'

let host: RunningHost

beforeAll(async () => {
  host = await launchHost()
})
afterAll(async () => {
  await host?.stop()
})

const children = (pid: number): number[] => {
  try {
    return execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n')
      .map((l) => Number(l.trim()))
      .filter((n) => n > 0)
  } catch {
    return []
  }
}
const alive = (pid: number) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z')
  } catch {
    return false
  }
}

describe('restart_app', () => {
  it('re-executes the host with the same command line', async () => {
    const binary = hostBinary()
    const hostPid = children(host.driver.pid!).find((p) => {
      try {
        return readlinkSync(`/proc/${p}/exe`) === binary
      } catch {
        return false
      }
    })
    expect(hostPid).toBeDefined()
    const cmdline = readFileSync(`/proc/${hostPid}/cmdline`, 'utf8')
    const helpersBefore = children(hostPid!)
    expect(helpersBefore.length).toBeGreaterThan(0)

    // The page goes with the program.
    await host.session.execute("setTimeout(() => window.__MZ_IPC__.invoke('restart_app'), 300); return true")

    await waitFor(async () => helpersBefore.every((p) => !alive(p)), 'the old helper processes to end')
    const helpersAfter = await waitFor(async () => {
      const now = children(hostPid!).filter(alive)
      return now.length > 0 ? now : undefined
    }, 'the restarted host to start its helpers')
    expect(alive(hostPid!)).toBe(true)
    expect(readlinkSync(`/proc/${hostPid}/exe`)).toBe(binary)
    expect(readFileSync(`/proc/${hostPid}/cmdline`, 'utf8')).toBe(cmdline)
    expect(helpersAfter.some((p) => helpersBefore.includes(p))).toBe(false)
  })
})
