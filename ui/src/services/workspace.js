// What the workspace store reads and says on its own: the stored layout values checked where
// they are used, and the texts of its delete confirmations.

export const selectionKinds = ['project', 'setup', 'run']

// Stored layout values are checked where they are used: a selection that is not {kind, id}
// with a known kind counts as none, an expanded list that is not a list of texts as empty.
export function usableSelection(stored) {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return null
  if (!selectionKinds.includes(stored.kind) || typeof stored.id !== 'string') return null
  return { kind: stored.kind, id: stored.id }
}

export function usableExpanded(stored) {
  if (!Array.isArray(stored) || !stored.every((id) => typeof id === 'string')) return []
  return [...new Set(stored)]
}

export function deleteProjectMessage(setupCount) {
  const what = setupCount === 1 ? 'setup' : `${setupCount} setups`
  return `Its ${what} and all their runs are deleted too. This can't be undone.`
}

export function deleteSetupMessage(runCount) {
  if (runCount === 0) return "This can't be undone."
  const what = runCount === 1 ? 'run is' : `${runCount} runs are`
  return `Its ${what} deleted too. This can't be undone.`
}
