// The tree column's width: dragged on the splitter or moved by the arrow keys within 180…560,
// double-clicked back to 290, and kept across restarts. A stored width is checked where it is
// used, so a value of the wrong type or out of range cannot hide the tree or cover the window.
import { computed } from 'vue'
import { persisted } from '../composables/persisted.js'

export const defaultWidth = 290
export const minWidth = 180
export const maxWidth = 560
const keyStep = 16

export function clampWidth(value) {
  return Math.min(maxWidth, Math.max(minWidth, value))
}

export function usableWidth(stored) {
  return typeof stored === 'number' && Number.isFinite(stored) ? clampWidth(stored) : defaultWidth
}

export function createSidebarSizer() {
  const stored = persisted('sidebar-width', defaultWidth)
  const width = computed({
    get: () => usableWidth(stored.value),
    set: (value) => {
      stored.value = value
    },
  })

  function start(event) {
    const splitter = event.currentTarget
    const fromX = event.clientX
    const fromWidth = width.value
    splitter?.setPointerCapture?.(event.pointerId)
    const move = (moved) => {
      width.value = clampWidth(fromWidth + (moved.clientX - fromX))
    }
    const release = () => {
      splitter.removeEventListener('pointermove', move)
      splitter.removeEventListener('pointerup', release)
      splitter.removeEventListener('pointercancel', release)
    }
    splitter.addEventListener('pointermove', move)
    splitter.addEventListener('pointerup', release)
    splitter.addEventListener('pointercancel', release)
  }

  function key(event) {
    if (event.key === 'ArrowLeft') width.value = clampWidth(width.value - keyStep)
    else if (event.key === 'ArrowRight') width.value = clampWidth(width.value + keyStep)
  }

  function reset() {
    width.value = defaultWidth
  }

  return { width, start, key, reset }
}
