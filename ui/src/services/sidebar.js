// The tree column's width: within 180…560, 290 by default. A stored width is checked where it is
// used, so a value of the wrong type or out of range cannot hide the tree or cover the window.
export const defaultWidth = 290
export const minWidth = 180
export const maxWidth = 560

export function clampWidth(value) {
  return Math.min(maxWidth, Math.max(minWidth, value))
}

export function usableWidth(stored) {
  return typeof stored === 'number' && Number.isFinite(stored) ? clampWidth(stored) : defaultWidth
}
