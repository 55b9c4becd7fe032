// A D-Bus session bus of the test's own, with no service that could be started on demand, and the
// Secret Service that never answers (support/silent-secret-service.py) to put on it.
import { type ChildProcess, spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'

export interface RunningProcess {
  /** The bus address, for DBUS_SESSION_BUS_ADDRESS. */
  address: string
  stop(): Promise<void>
}

async function firstLine(child: ChildProcess, what: string, timeoutMs = 15_000): Promise<string> {
  return new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), timeoutMs)
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer)
      resolveLine(line.trim())
    })
    child.once('exit', (code) => reject(new Error(`${what} ended (${code})`)))
  })
}

function stopper(child: ChildProcess, after?: () => void) {
  return async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      await ended
    }
    after?.()
  }
}

export async function startPrivateBus(): Promise<RunningProcess> {
  const dir = mkdtempSync(join(tmpdir(), 'mz-bus-'))
  const config = join(dir, 'bus.conf')
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  )
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const address = await firstLine(child, 'dbus-daemon')
  return { address, stop: stopper(child, () => rmSync(dir, { recursive: true, force: true })) }
}

export async function startSilentSecretService(busAddress: string): Promise<RunningProcess> {
  const script = resolve(__dirname, 'silent-secret-service.py')
  const child = spawn('/usr/bin/python3', [script], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const line = await firstLine(child, 'the silent secret service')
  if (line !== 'ready') throw new Error(`the silent secret service said ${line}`)
  return { address: busAddress, stop: stopper(child) }
}
