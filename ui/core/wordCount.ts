// The word count of the program: UTF-16 code units that are not white space (JavaScript's \s),
// so a character outside the Basic Multilingual Plane counts 2. The desktop host and mz-service
// count with mz_text (common/text), and both are checked against common/text/word-count-cases.json.

/** Whether a UTF-16 code unit is one of the white-space units that never count. */
export function isCountSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d)
  if (code < 0xa0) return false
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  )
}

/** The count of `text`, or of its code units from `from` up to `to`; 0 for what is not text. */
export function countWords(text: unknown, from = 0, to?: number): number {
  if (typeof text !== 'string' || text === '') return 0
  const end = Math.min(text.length, to ?? text.length)
  let n = 0
  for (let i = Math.max(0, from); i < end; i += 1) if (!isCountSpace(text.charCodeAt(i))) n += 1
  return n
}
