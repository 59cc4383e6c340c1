// The page's copy of the core's keep-cookie-values flag: false at start, changed only once the
// core has taken the new value.
import { ref } from 'vue'
import { commands } from '../services/commands.js'

export const keepCookieValues = ref(false)

export async function setKeepCookieValues(keep) {
  await commands.setKeepCookieValues(keep)
  keepCookieValues.value = keep
}
