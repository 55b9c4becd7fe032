// Stored files (avatars, covers) come back as addresses under /upload/. Addresses the service wrote
// as bare paths, or against a loopback host it believed it had, are moved onto the service origin.
import { apiBase } from './config'

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '0.0.0.0'])

function ownOrigin(): string {
  if (typeof window !== 'undefined' && window.location?.href && /^[a-z][a-z0-9+.-]*:\/\//i.test(window.location.href)) {
    return window.location.href
  }
  return 'http://localhost/'
}

export function rewriteUploadUrl(address: string | null | undefined): string {
  if (!address) return address ?? ''
  const raw = String(address)
  if (!raw.trim() || /^(blob|data):/i.test(raw.trim())) return raw
  let resolved: URL
  try {
    resolved = new URL(raw, ownOrigin())
  } catch {
    return raw
  }
  if (!resolved.pathname.startsWith('/upload/')) return resolved.href
  const writtenAsPath = raw.trim().startsWith('/upload/')
  if (!writtenAsPath && !LOOPBACK_HOSTS.has(resolved.hostname)) return resolved.href
  let serviceOrigin: string
  try {
    serviceOrigin = new URL(apiBase()).origin
  } catch {
    return resolved.href
  }
  return `${serviceOrigin}${resolved.pathname}${resolved.search}${resolved.hash}`
}
