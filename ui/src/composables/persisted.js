// A value kept in the page's local storage under kestrelix:{key}. It is read once, when made
// (a stored JSON null gives null; a missing entry or text that is not JSON gives the default),
// and written whole as JSON on every change at any depth. Storage failures are ignored: the
// value goes on in memory. The value is not checked here; its users check it where they use it.
import { ref, watch } from 'vue'
import { storageKey } from '../services/product.js'

function read(name, fallback) {
  try {
    const text = globalThis.localStorage?.getItem(name)
    if (text !== null && text !== undefined) return JSON.parse(text)
  } catch {
    // unreadable or not JSON: the default stands
  }
  return fallback
}

export function persisted(key, fallback) {
  const name = storageKey(key)
  const value = ref(read(name, fallback))
  watch(value, (current) => {
    try {
      globalThis.localStorage?.setItem(name, JSON.stringify(current))
    } catch {
      // full or unavailable: the value lives on in memory
    }
  }, { deep: true, flush: 'sync' })
  return value
}
