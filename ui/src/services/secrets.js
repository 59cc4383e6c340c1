// How secret values are shown. Lengths and cuts count UTF-16 code units, as the page counts
// text, so a pair of surrogates across a cut is split; tokens are ASCII, where this is the same.

// What the core stores in place of every secret value it did not keep.
export const notKept = '•••'
export const notKeptText = 'not kept on disk'
const bullets = '•••••••'

// A value longer than `over` code units keeps its first `head` and last `tail` units around the
// bullets; a shorter one is all bullets.
function masked(value, over, head, tail) {
  if (value.length > over) return `${value.slice(0, head)} ${bullets} ${value.slice(-tail)}`
  return bullets
}

// A token or an assertion while it is hidden.
export function secretMask(value) {
  return masked(value, 16, 8, 4)
}

// A secret parameter of a request: a wider threshold, since the head says more about a request.
export function paramMask(value) {
  return masked(value, 20, 12, 4)
}

// Writes text to the system clipboard. Called first in a click's handler, before anything is
// awaited, so that the web view still counts the click as the user's.
export function copyText(text) {
  const clipboard = globalThis.navigator?.clipboard
  if (!clipboard?.writeText) return Promise.reject(new Error('the clipboard is not available'))
  return clipboard.writeText(text)
}

export const copiedMs = 1200
