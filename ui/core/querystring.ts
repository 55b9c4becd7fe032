// Query-string serialisation shared by GET parameters and the request key: keys sorted by locale
// comparison, arrays as the key repeated once per element, nested objects with bracketed keys.

function encode(value: string): string {
  return encodeURIComponent(value)
}

function scalar(value: unknown): string {
  if (value instanceof Date) return value.toISOString()
  return String(value)
}

function walk(prefix: string, value: unknown, out: string[]): void {
  if (value === undefined || value === null) return
  if (Array.isArray(value)) {
    for (const item of value) {
      if (item === undefined || item === null) continue
      if (typeof item === 'object' && !(item instanceof Date)) walk(prefix, item, out)
      else out.push(`${encode(prefix)}=${encode(scalar(item))}`)
    }
    return
  }
  if (typeof value === 'object' && !(value instanceof Date)) {
    const obj = value as Record<string, unknown>
    for (const key of Object.keys(obj).sort((a, b) => a.localeCompare(b))) {
      walk(prefix ? `${prefix}[${key}]` : key, obj[key], out)
    }
    return
  }
  out.push(`${encode(prefix)}=${encode(scalar(value))}`)
}

export function stringifyQuery(value: unknown): string {
  if (value === undefined || value === null) return ''
  if (typeof FormData !== 'undefined' && value instanceof FormData) return ''
  if (typeof value !== 'object') return ''
  const out: string[] = []
  walk('', value, out)
  return out.join('&')
}
