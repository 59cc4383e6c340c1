// How the page's text fields hold what the user types. Values are sent when committed, never on
// each key: a one-line field when it is left after an edit or on Enter, a text area when it is
// left after an edit.

import { reactive, watch } from 'vue'

// Marks the fields edited since their last commit. A browser may report Enter as a change as
// well; the mark keeps that from sending the value twice.
export function commitTracker() {
  const edited = new Set()
  return {
    edit(key) {
      edited.add(key)
    },
    // A change event: commit only what was edited.
    change(key) {
      return edited.delete(key)
    },
    // Enter commits whatever stands in the field.
    enter(key) {
      edited.delete(key)
      return true
    },
  }
}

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
