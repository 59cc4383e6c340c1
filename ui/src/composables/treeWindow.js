// The project tree's windowing. Only the rows in and near the view are drawn, every entry one row
// high, with spacers for the rest, so that the page holds a few hundred rows whatever the
// workspace holds. The rows that keptKeys() names (the tab stop's, an open menu's, a rename's, a
// confirmation's) stay drawn while scrolled away.
//
// The part drawn is made of whole chunks, so that scrolling within a chunk draws nothing; until a
// row has been measured, it is the first chunk. When the rows change (a fold, an answer), the
// drawing that follows adds only the rows the view needs that were not drawn already; the rest of
// the part near the view is added once that frame has been painted. A fold then shows the rows
// that were drawn below the view at once, and draws what it brought near the view after.
import { computed, onBeforeUnmount, onMounted, onUpdated, ref, watch } from 'vue'

const chunk = 24
const around = 72

// After the frame that shows a drawing, and the next one, has begun: the rows left out come once
// the user sees the change.
const frame = (task) => (globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 16)))(task)
const afterFrame = (task) => frame(() => frame(() => setTimeout(task)))

// The element the tree scrolls in, found again whenever it is needed: at mount the page's style
// sheet may not have been applied yet. Its scroll events are heard on the document, from
// whichever element it turns out to be.
function scrollParent(el) {
  for (let node = el?.parentElement; node; node = node.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(node).overflowY)) return node
  }
  return document.scrollingElement
}

// tree: the tree's element; rowsBox: the element the rows are drawn in; rows: the rows in order,
// each with its key; indexOf(key): where a row stands; keptKeys(): the keys of the rows drawn
// wherever they stand. Gives the drawing ({entries: the rows to draw and the spacers between
// them, leftOut: whether rows near the view wait for the next drawing}), the row height once
// measured (0 before), and reveal(index, middle).
export function useTreeWindow({ tree, rowsBox, rows, indexOf, keptKeys }) {
  const rowHeight = ref(0)
  const range = ref({ from: 0, to: chunk })
  // What a drawing reads of the ones before, as plain values: each changes after every drawing,
  // and a tracked one would have the drawing made again at once. soon is set when the rows have
  // changed, until the drawing that follows; view holds the rows in the view when last measured;
  // lastDrawn the keys of the rows drawn last.
  let soon = false
  let view = { first: 0, last: 0 }
  let lastDrawn = new Set()
  // A drawing that left rows out asks, once its frame is painted, for one more (settleCount) that
  // draws them; settled is the last drawing that asked.
  const settleCount = ref(0)
  let settled = null
  let scroller = null
  let resizes = null

  watch(
    () => rows.value,
    () => {
      soon = true
    },
  )

  function findScroller() {
    const found = scrollParent(tree.value)
    if (found !== scroller) {
      scroller = found
      resizes?.disconnect()
      if (scroller) resizes?.observe(scroller)
    }
    return scroller
  }

  function onScroll(event) {
    if (event.target === scroller || (event.target instanceof Element && event.target.contains(tree.value))) measure()
  }

  // Where the first row slot lies in the scroller's content.
  function rowsTop() {
    if (!scroller || !rowsBox.value) return 0
    return rowsBox.value.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
  }

  function measure() {
    if (!findScroller() || !rowsBox.value) return
    if (rowHeight.value <= 0) {
      rowHeight.value = rowsBox.value.querySelector('.tree-row')?.getBoundingClientRect().height ?? 0
      if (rowHeight.value <= 0) return
      // The rows that the first measure brings near the view are drawn as after a change: those in
      // the view at once, the rest once they are shown.
      soon = true
    }
    const top = scroller.scrollTop - rowsTop()
    view = { first: Math.floor(top / rowHeight.value), last: Math.ceil((top + scroller.clientHeight) / rowHeight.value) }
    const first = view.first - around
    const last = view.last + around
    const from = Math.max(0, Math.floor(first / chunk) * chunk)
    const to = Math.max(from + chunk, Math.ceil(last / chunk) * chunk)
    if (from !== range.value.from || to !== range.value.to) range.value = { from, to }
  }

  // Scrolls the row at index into the view: as little as needed, or with it in the middle.
  function reveal(index, middle = false) {
    measure()
    if (!scroller || rowHeight.value <= 0) return
    const h = rowHeight.value
    const top = rowsTop() + index * h
    const view = scroller.scrollTop
    const height = scroller.clientHeight
    if (top >= view && top + h <= view + height) return
    if (middle) scroller.scrollTop = top - (height - h) / 2
    else scroller.scrollTop = top < view ? top : top + h - height
    measure()
  }

  const drawing = computed(() => {
    const list = rows.value
    const { from } = range.value
    const to = rowHeight.value > 0 ? Math.min(range.value.to, list.length) : Math.min(list.length, Math.max(range.value.to, from))
    const kept = new Set()
    for (const key of keptKeys()) {
      const i = key === null || key === undefined ? undefined : indexOf(key)
      if (i !== undefined && (i < from || i >= to)) kept.add(i)
    }
    const indices = [...kept].filter((i) => i < from).sort((a, b) => a - b)
    // Read, so that a drawing that left rows out is made again, whole, once it has been painted.
    settleCount.value
    const lazy = soon && rowHeight.value > 0
    let leftOut = false
    for (let i = from; i < to; i++) {
      if (lazy && (i < view.first - 4 || i > view.last + 4) && !lastDrawn.has(list[i].key)) {
        leftOut = true
        continue
      }
      indices.push(i)
    }
    indices.push(...[...kept].filter((i) => i >= to).sort((a, b) => a - b))
    // Spacers are keyed by their place among the spacers, so that one that grows or shrinks is kept.
    const entries = []
    let next = 0
    let gaps = 0
    for (const i of indices) {
      if (i > next) entries.push({ gap: true, key: `gap:${gaps++}`, rows: i - next })
      entries.push(list[i])
      next = i + 1
    }
    if (next < list.length) entries.push({ gap: true, key: `gap:${gaps++}`, rows: list.length - next })
    return { entries, leftOut }
  })

  onUpdated(() => {
    const drawn = drawing.value
    lastDrawn = new Set(drawn.entries.filter((entry) => !entry.gap).map((entry) => entry.key))
    soon = false
    if (drawn.leftOut && drawn !== settled) {
      settled = drawn
      afterFrame(() => {
        settleCount.value += 1
      })
    }
    if (rowHeight.value <= 0) measure()
  })

  onMounted(() => {
    if (typeof ResizeObserver !== 'undefined') resizes = new ResizeObserver(() => measure())
    document.addEventListener('scroll', onScroll, { capture: true, passive: true })
    measure()
  })
  onBeforeUnmount(() => {
    document.removeEventListener('scroll', onScroll, { capture: true })
    resizes?.disconnect()
  })

  return { drawing, rowHeight, reveal }
}
