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
