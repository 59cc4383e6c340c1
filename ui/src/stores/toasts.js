// The notices in the window's corner: at most four, oldest first. An info toast removes itself
// after five seconds, an error toast stays until it is closed; a fifth pushes out the oldest.
import { shallowRef } from 'vue'
import { errorText } from '../services/errors.js'

export const infoToastMs = 5000
export const toastList = shallowRef([])
let nextId = 1

export function dismissToast(id) {
  if (toastList.value.some((toast) => toast.id === id)) {
    toastList.value = toastList.value.filter((toast) => toast.id !== id)
  }
}

export function pushToast(kind, text) {
  const id = nextId++
  toastList.value = [...toastList.value.slice(-3), { id, kind, text }]
  if (kind === 'info') setTimeout(() => dismissToast(id), infoToastMs)
  return id
}

export function showInfo(text) {
  return pushToast('info', text)
}

export function showError(failure) {
  return pushToast('error', errorText(failure))
}
