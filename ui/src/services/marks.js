// Two moments of the page's start, as performance marks for the page's benchmark: when the
// script module starts (this module is the first that the entry imports, so it runs first) and
// the frame after the workspace has been drawn.
export const startMark = 'kestrelix:module-start'
export const drawnMark = 'kestrelix:workspace-drawn'

globalThis.performance?.mark?.(startMark)

export function markDrawn() {
  const frame = globalThis.requestAnimationFrame
  if (!frame) return
  frame(() => frame(() => globalThis.performance?.mark?.(drawnMark)))
}
