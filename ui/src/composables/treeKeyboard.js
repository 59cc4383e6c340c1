// The project tree's keyboard. The rows are one tab stop: Up and Down walk the rows shown (the
// "older…" buttons included, scrolling the next row into view), Home and End go to the ends,
// Right and Left unfold and fold (or step to the first child and to the parent), Enter selects.
// The stop is on the row the focus was last in, else on the selected row, else on the first.
// A row removed while the focus was in it (deleted, folded away, its rename ended) hands the
// focus to the stop, so that the keyboard is never left outside the tree; so does a closing
// confirmation whose opener has gone.
import { computed, nextTick, onBeforeUnmount, onBeforeUpdate, onMounted, onUpdated, ref } from 'vue'
import { setFocusHome } from '../stores/confirm.js'

// tree, rowsBox, rows and indexOf as for the tree's windowing; selection() reads the selection;
// isOpen(id) tells whether a node is unfolded; toggle(id) and select(key) report those actions;
// reveal(index) scrolls a row into view. Gives the row the focus was last in (focusKey), the
// stop's key, the row elements by key, focusRow(key) and the rows' keydown handler.
export function useTreeKeyboard({ tree, rowsBox, rows, indexOf, selection, isOpen, toggle, select, reveal }) {
  const focusKey = ref(null)

  const stopKey = computed(() => {
    if (focusKey.value !== null && indexOf(focusKey.value) !== undefined) return focusKey.value
    const chosen = selection()
    if (chosen && indexOf(chosen.id) !== undefined) return chosen.id
    return rows.value[0]?.key ?? null
  })

  function rowElement(key) {
    return [...(rowsBox.value?.querySelectorAll('[data-key]') ?? [])].find((el) => el.dataset.key === key) ?? null
  }

  // Draws the row when it is scrolled away, brings it into view and gives it the focus.
  async function focusRow(key) {
    focusKey.value = key
    const index = indexOf(key)
    if (index !== undefined) reveal(index)
    await nextTick()
    rowElement(key)?.focus({ preventScroll: true })
  }

  function focusStop() {
    if (stopKey.value !== null) focusRow(stopKey.value)
  }

  // The next row from index in a direction that the keyboard stops on ("no runs yet" is none).
  function step(index, direction) {
    const list = rows.value
    for (let i = index + direction; i >= 0 && i < list.length; i += direction) if (list[i].kind !== 'none') return list[i]
    return null
  }

  function onRowKey(event, key) {
    if (event.target !== event.currentTarget) return
    const at = indexOf(key)
    if (at === undefined) return
    const row = rows.value[at]
    const folding = row.kind === 'project' || row.kind === 'setup'
    let target = null
    switch (event.key) {
      case 'ArrowDown':
        target = step(at, 1)
        break
      case 'ArrowUp':
        target = step(at, -1)
        break
      case 'Home':
        target = rows.value[0]
        break
      case 'End':
        target = step(rows.value.length, -1)
        break
      case 'ArrowRight':
        if (folding && !isOpen(row.id)) toggle(row.id)
        else if (folding && rows.value[at + 1]?.parent === row.key && rows.value[at + 1].kind !== 'none') target = rows.value[at + 1]
        break
      case 'ArrowLeft':
        if (folding && isOpen(row.id)) toggle(row.id)
        else if (row.parent) target = rows.value[indexOf(row.parent)]
        break
      case 'Enter':
        // The "older…" button is pressed by its own Enter.
        if (row.kind === 'more') return
        select(key)
        break
      default:
        return
    }
    event.preventDefault()
    if (target) focusRow(target.key)
  }

  let focusWasIn = false
  onBeforeUpdate(() => {
    focusWasIn = tree.value?.contains(document.activeElement) ?? false
  })
  onUpdated(() => {
    if (focusWasIn && !tree.value?.contains(document.activeElement)) focusStop()
  })

  let leaveFocusHome = null
  onMounted(() => {
    leaveFocusHome = setFocusHome(focusStop)
  })
  onBeforeUnmount(() => {
    leaveFocusHome?.()
  })

  return { focusKey, stopKey, rowElement, focusRow, onRowKey }
}
