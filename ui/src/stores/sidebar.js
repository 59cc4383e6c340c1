// The tree column's width: dragged on the splitter or moved by the arrow keys, double-clicked
// back to its default, and kept across restarts; services/sidebar.js holds its bounds and checks
// a stored width.
import { computed } from 'vue'
import { persisted } from '../composables/persisted.js'
import { clampWidth, defaultWidth, usableWidth } from '../services/sidebar.js'

const keyStep = 16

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
