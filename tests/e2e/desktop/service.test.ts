// The desktop page reaches a real mz-service on loopback at the origin the host hands it, across
// origins with credentials.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { type RunningService, startService } from '../support/service'
import { launchHost, type RunningHost } from './host'

let service: RunningService
let host: RunningHost

beforeAll(async () => {
  service = await startService()
  host = await launchHost({ MZ_SERVICE_ORIGIN: service.origin })
})
afterAll(async () => {
  await host?.stop()
  await service?.stop()
})

describe('service from the desktop page', () => {
  it('fetches the public configuration with credentials from mz://app', async () => {
    const s = host.session
    expect(await s.execute('return window.__MZ_IPC__.serviceOrigin')).toBe(service.origin)
    const got = await s.executeAsync<{ status: number; type: string; body: any } | string>(
      `const done = arguments[0];
       fetch(window.__MZ_IPC__.serviceOrigin + '/api/base/comm/publicConfig', { credentials: 'include' })
         .then(async (r) => done({ status: r.status, type: r.type, body: await r.json() }))
         .catch((e) => done('failed: ' + e))`,
    )
    expect(typeof got).toBe('object')
    if (typeof got === 'object') {
      expect(got.status).toBe(200)
      expect(got.type).toBe('cors') // the service allowed the mz://app origin with credentials
      expect(got.body).toHaveProperty('code')
      expect(got.body).toHaveProperty('data')
    }
  })
})
