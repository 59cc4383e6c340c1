// The one confirmation of the page. A request waits for the dialog's answer; a newer request
// answers the one still shown with no before it is shown itself.
import { shallowRef } from 'vue'

export const pendingConfirm = shallowRef(null)
let resolvePending = null

export function answerConfirm(value) {
  const resolve = resolvePending
  resolvePending = null
  pendingConfirm.value = null
  resolve?.(value)
}

export function confirmAction(request) {
  if (resolvePending) answerConfirm(false)
  return new Promise((resolve) => {
    resolvePending = resolve
    pendingConfirm.value = { confirmLabel: 'Delete', danger: true, ...request }
  })
}

// Where the keyboard focus goes when the dialog closes and the element that had it before the
// dialog opened is gone (its row was deleted): the tree registers its own rows here.
let focusHome = null

export function setFocusHome(focus) {
  focusHome = focus
  return () => {
    if (focusHome === focus) focusHome = null
  }
}

export function returnFocus(opener) {
  if (opener?.isConnected && opener !== document.body) opener.focus()
  else focusHome?.()
}
