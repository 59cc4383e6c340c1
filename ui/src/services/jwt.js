// Reading compact JWTs for display, and what the token panel looks up for their claims. Nothing
// here verifies anything: the core checks tokens when they arrive and records its verdicts as
// checks, which the panel only finds by name.

// The claims shown as times (seconds since 1970).
export const timeClaims = ['exp', 'iat', 'nbf', 'auth_time', 'updated_at']

// The check under which each claim's verdict is recorded on a token step.
export const claimChecks = {
  iss: 'iss is the issuer',
  aud: 'aud contains the client',
  exp: 'exp is in the future',
  nonce: 'nonce matches',
  at_hash: 'at_hash matches the access token',
}

export const signatureCheck = 'ID token signature'

const base64Body = /^[A-Za-z0-9+/]*$/

// One part of a token as JSON, or undefined: base64url with or without padding, its bytes read
// as UTF-8 with invalid sequences replaced.
function decodePart(part) {
  let text = part.replace(/-/g, '+').replace(/_/g, '/')
  const padding = text.match(/=*$/)[0].length
  if (padding > 2) return undefined
  text = text.slice(0, text.length - padding)
  if (!base64Body.test(text) || text.length % 4 === 1) return undefined
  let binary
  try {
    binary = atob(text + '='.repeat((4 - (text.length % 4)) % 4))
  } catch {
    return undefined
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
  try {
    return JSON.parse(new TextDecoder('utf-8').decode(bytes))
  } catch {
    return undefined
  }
}

// {header, claims} of a compact JWT, or null. The signature part is not looked at.
export function decodeJwt(token) {
  if (typeof token !== 'string') return null
  const parts = token.split('.')
  if (parts.length !== 3) return null
  const header = decodePart(parts[0])
  if (header === undefined) return null
  const claims = decodePart(parts[1])
  if (claims === undefined) return null
  return { header, claims }
}

export function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// A JSON value as one line: a text unchanged, anything else as compact JSON.
export function shownValue(value) {
  return typeof value === 'string' ? value : JSON.stringify(value)
}

// The members of a decoded part, in order. A part that is not an object shows as one row
// without a name, so that whatever a provider put there can still be read.
export function memberRows(value) {
  if (isPlainObject(value)) return Object.entries(value)
  return [['', value]]
}

// The first check of that name, or undefined.
export function findCheck(checks, name) {
  return (checks ?? []).find((check) => check.name === name)
}

const verdicts = {
  pass: { text: 'checked', tone: 'ok' },
  warn: { text: 'warning', tone: 'warn' },
  fail: { text: 'check failed', tone: 'bad' },
}

// The verdict tag of one claim, or null when the claim has no check or none was recorded.
export function claimVerdict(claim, checks) {
  if (!Object.hasOwn(claimChecks, claim)) return null
  const name = claimChecks[claim]
  const check = findCheck(checks, name)
  return check && Object.hasOwn(verdicts, check.status) ? verdicts[check.status] : null
}
