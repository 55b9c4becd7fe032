// The one setting of the service client: the service origin. Everything else derives from it.

function trimOrigin(value: string): string {
  return value.trim().replace(/\/+$/, '')
}

export function serviceOrigin(): string {
  if (typeof window !== 'undefined') {
    const fromHost = window.__MZ_IPC__?.serviceOrigin
    if (typeof fromHost === 'string' && fromHost.trim()) return trimOrigin(fromHost)
    const origin = window.location?.origin
    // Desktop pages live on mz://app, which is never the service; elsewhere the service serves us.
    if (!window.__MZ_IPC__ && origin && /^https?:/i.test(origin)) return trimOrigin(origin)
  }
  const fromEnv = (import.meta.env?.VITE_SERVICE_ORIGIN as string | undefined) || ''
  if (fromEnv.trim()) return trimOrigin(fromEnv)
  return 'http://127.0.0.1:4415'
}

export function apiBase(): string {
  return `${serviceOrigin()}/api`
}
