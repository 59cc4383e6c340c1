// What the page's controls show while the user types or chooses: working copies of texts that
// follow their record, and the choices of check boxes and selects while their calls are pending.
// services/fields.js says when a value is committed.

import { reactive, ref, watch } from 'vue'

// Working copies of texts that follow their record key by key: when an answer changes one key,
// only that key's copy takes the new text, so typing under way in another field survives it.
// A copy that the record never changes keeps what the user typed, also after a failed commit.
export function followedTexts(source) {
  const working = reactive({ ...source() })
  watch(source, (now, before) => {
    for (const key of Object.keys(now)) {
      if (!before || now[key] !== before[key]) working[key] = now[key]
    }
  }, { flush: 'sync' })
  return working
}

// Check boxes and selects that show a record. A control shows the user's choice as soon as it is
// made, before the core has stored it, and Vue draws it again only when what it is bound to
// changes: a refused change leaves the record as it was, and the control would go on showing the
// refused choice. So a control is bound to shown(key, the record's value), which is the choice
// while the call for it is pending; once the call has settled, the choice goes and the control is
// drawn from the record alone. A key also settles the keys below it ("extra_token" those named
// "extra_token " and an id).
export function pendingChoices() {
  const choices = ref({})
  const under = (key, keys) => keys.some((settled) => key === settled || key.startsWith(`${settled} `))

  function choose(key, value) {
    choices.value = { ...choices.value, [key]: value }
  }

  function settle(keys) {
    const kept = Object.entries(choices.value).filter(([key]) => !under(key, keys))
    if (kept.length < Object.keys(choices.value).length) choices.value = Object.fromEntries(kept)
  }

  return {
    shown(key, stored) {
      return Object.hasOwn(choices.value, key) ? choices.value[key] : stored
    },
    choose,
    settle,
    // The choice stands while the call runs; the call's own outcome goes to the caller.
    async during(key, value, call) {
      choose(key, value)
      try {
        return await call()
      } finally {
        settle([key])
      }
    },
  }
}
