// How the page's controls hold what the user types or chooses. Values are sent when committed,
// never on each key: a one-line field when it is left after an edit or on Enter, a text area when
// it is left after an edit, a check box or select at once.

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
