// The frame provides its one store to the pages and cards below it, and each hands the store the
// records that its commands answer: the store lands an answer whichever page is on show when it
// comes, also after the page that asked for it has gone.
import { inject } from 'vue'

export const workspaceKey = Symbol('workspace')

export function useWorkspace() {
  const store = inject(workspaceKey, null)
  if (store === null) throw new Error('no workspace store: the frame provides it')
  return store
}
