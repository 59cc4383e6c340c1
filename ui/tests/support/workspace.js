// The frame's store as the pages and cards meet it: its own guard, and every record handed to it
// noted in `landed` in the order it came, as ['project', a Project] or ['run', a Run]. Mount a
// component with `global` to give it the store.
import { createWorkspaceStore } from '../../src/stores/workspace.js'
import { workspaceKey } from '../../src/composables/workspace.js'

export function landingStore() {
  const landed = []
  const store = {
    guard: createWorkspaceStore().guard,
    replaceProject(project) {
      landed.push(['project', project])
    },
    takeRun(run) {
      landed.push(['run', run])
    },
  }
  return { landed, global: { provide: { [workspaceKey]: store } } }
}
