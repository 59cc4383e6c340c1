// The controller of the whole window: the page's only copies of the projects, of the setups'
// run lists and of the run on show, with the selection and the unfolded tree nodes. Every
// workspace action is a command; each answer replaces the copy it concerns whole.
//
// Answers may arrive after the user has moved on. A run answer is applied to the run on show
// only while its id is still the selected one, and a select that a newer select has overtaken
// drops its answer, so the page never shows one run under the breadcrumb of another.
import { computed, markRaw, reactive, shallowRef, ref, toRaw } from 'vue'
import { commands } from '../services/commands.js'
import { showError, showInfo } from './toasts.js'
import { setKeepCookieValues } from './cookies.js'
import { loadWorkflows } from './workflows.js'
import { persisted } from '../composables/persisted.js'
import { confirmAction } from './confirm.js'
import { exportedText, importedText } from '../services/texts.js'
import { deleteProjectMessage, deleteSetupMessage, usableExpanded, usableSelection } from '../services/workspace.js'

export function createWorkspaceStore() {
  const projects = shallowRef([])
  const runsBySetup = shallowRef({})
  const run = shallowRef(null)
  const loading = ref(true)
  const storedSelection = persisted('selection', null)
  const storedExpanded = persisted('tree-expanded', [])
  let selectCount = 0

  // The unfolded ids are thousands in a big workspace. The list is only ever replaced whole, and
  // each new list is kept out of deep tracking (markRaw), so that folding a node walks no proxies.
  // Only a list read from storage is checked: the lists the store writes are made of known ids,
  // each once.
  const selection = computed(() => usableSelection(storedSelection.value))
  let written = null
  const expanded = computed(() => {
    const stored = toRaw(storedExpanded.value)
    return stored === written ? stored : usableExpanded(stored)
  })
  const storeExpanded = (list) => {
    written = list
    storedExpanded.value = markRaw(list)
  }

  function findSetup(id) {
    for (const project of projects.value) {
      const setup = project.setups.find((entry) => entry.id === id)
      if (setup) return { project, setup }
    }
    return undefined
  }

  const current = computed(() => {
    const chosen = selection.value
    if (chosen?.kind === 'project') {
      return { project: projects.value.find((p) => p.id === chosen.id) ?? null, setup: null }
    }
    const setupId = chosen?.kind === 'setup' ? chosen.id : chosen?.kind === 'run' && run.value ? run.value.setup_id : null
    if (setupId === null) return { project: null, setup: null }
    const found = findSetup(setupId)
    return { project: found?.project ?? null, setup: found?.setup ?? null }
  })

  function expand(ids) {
    const list = expanded.value
    const added = ids.filter((id, i) => !list.includes(id) && ids.indexOf(id) === i)
    if (added.length > 0) storeExpanded([...list, ...added])
  }

  async function loadRuns(setupId) {
    const list = await commands.listRuns(setupId)
    runsBySetup.value = { ...runsBySetup.value, [setupId]: list }
  }

  // The run lists of many setups at once, stored together when all have answered: a tree with
  // thousands of rows is then drawn once, not once per answer. Lists that came are kept also when
  // another failed, and the first failure goes on to the caller.
  async function loadRunsOf(setupIds) {
    const answers = await Promise.allSettled(setupIds.map((id) => commands.listRuns(id)))
    const entries = { ...runsBySetup.value }
    answers.forEach((answer, i) => {
      if (answer.status === 'fulfilled') entries[setupIds[i]] = answer.value
    })
    if (setupIds.length > 0) runsBySetup.value = entries
    const failed = answers.find((answer) => answer.status === 'rejected')
    if (failed) throw failed.reason
  }

  async function reloadProjects() {
    projects.value = await commands.listProjects()
  }

  function replaceProject(project) {
    if (!projects.value.some((entry) => entry.id === project.id)) return
    projects.value = projects.value.map((entry) => (entry.id === project.id ? project : entry))
  }

  async function adoptProject(before, after) {
    replaceProject(after)
    const known = new Set((before?.setups ?? []).map((setup) => setup.id))
    const added = after.setups.find((setup) => !known.has(setup.id))
    if (added) await select({ kind: 'setup', id: added.id })
  }

  async function guard(action) {
    try {
      await action()
    } catch (failure) {
      showError(failure)
    }
  }

  async function select(chosen) {
    const count = ++selectCount
    storedSelection.value = chosen === null ? null : { kind: chosen.kind, id: chosen.id }
    run.value = null
    if (chosen?.kind === 'run') {
      const answer = await commands.getRun(chosen.id)
      if (count !== selectCount) return
      run.value = answer
      expand([answer.project_id, answer.setup_id])
      if (!(answer.setup_id in runsBySetup.value)) await loadRuns(answer.setup_id)
    } else if (chosen?.kind === 'setup') {
      const found = findSetup(chosen.id)
      if (found) expand([found.project.id])
      await loadRuns(chosen.id)
    }
  }

  function toggle(id) {
    if (expanded.value.includes(id)) {
      storeExpanded(expanded.value.filter((entry) => entry !== id))
      return Promise.resolve()
    }
    expand([id])
    return findSetup(id) ? guard(() => loadRuns(id)) : Promise.resolve()
  }

  function takeRun(answer) {
    const chosen = selection.value
    if (chosen?.kind === 'run' && chosen.id === answer.id) run.value = answer
    return guard(async () => {
      await loadRuns(answer.setup_id)
      await reloadProjects()
    })
  }

  function newProject() {
    return guard(async () => {
      const project = await commands.createProject('')
      await reloadProjects()
      expand([project.id])
      await select({ kind: 'project', id: project.id })
    })
  }

  function newSetup(projectId, workflowId) {
    return guard(async () => {
      const before = projects.value.find((project) => project.id === projectId)
      const after = await commands.createSetup(projectId, '', workflowId)
      await adoptProject(before, after)
    })
  }

  function duplicate(setupId) {
    return guard(async () => {
      const before = findSetup(setupId)?.project
      const after = await commands.duplicateSetup(setupId)
      await adoptProject(before, after)
    })
  }

  // Both give the new run's id, or null when the core made none.
  async function newRun(setupId, fromRun = null) {
    let made = null
    await guard(async () => {
      const created = await commands.createRun(setupId, fromRun)
      made = created.id
      expand([setupId])
      await loadRuns(setupId)
      await select({ kind: 'run', id: created.id })
    })
    return made
  }

  async function runAgain(runId) {
    let made = null
    await guard(async () => {
      const earlier = await commands.getRun(runId)
      made = await newRun(earlier.setup_id, runId)
    })
    return made
  }

  function rename(kind, id, name) {
    return guard(async () => {
      const answer = kind === 'project' ? await commands.renameProject(id, name) : await commands.renameSetup(id, name)
      replaceProject(answer)
    })
  }

  async function remove(kind, id) {
    if (kind === 'project') {
      const project = projects.value.find((entry) => entry.id === id)
      if (!project) return
      const yes = await confirmAction({ title: `Delete "${project.name}"?`, message: deleteProjectMessage(project.setups.length) })
      if (!yes) return
      await guard(async () => {
        await commands.deleteProject(id)
        await reloadProjects()
        const first = projects.value[0]
        await select(first ? { kind: 'project', id: first.id } : null)
      })
    } else if (kind === 'setup') {
      const found = findSetup(id)
      if (!found) return
      const count = runsBySetup.value[id]?.length ?? 0
      const yes = await confirmAction({ title: `Delete "${found.setup.name}"?`, message: deleteSetupMessage(count) })
      if (!yes) return
      await guard(async () => {
        replaceProject(await commands.deleteSetup(id))
        await select({ kind: 'project', id: found.project.id })
      })
    } else if (kind === 'run') {
      await guard(async () => {
        const doomed = await commands.getRun(id)
        const yes = await confirmAction({
          title: `Delete run ${doomed.number}?`,
          message: "Its steps, requests and the browser's events are deleted. This can't be undone.",
        })
        if (!yes) return
        await commands.deleteRun(id)
        await loadRuns(doomed.setup_id)
        const chosen = selection.value
        if (chosen?.kind === 'run' && chosen.id === id) await select({ kind: 'setup', id: doomed.setup_id })
      })
    }
  }

  function exportToFile(projectId) {
    const project = projects.value.find((entry) => entry.id === projectId)
    if (!project) return Promise.resolve()
    return guard(async () => {
      const path = await commands.exportProjectToFile(projectId)
      if (path !== null) showInfo(exportedText(project.name, path))
    })
  }

  function importFromFile() {
    return guard(async () => {
      const project = await commands.importProjectFromFile()
      if (project === null) return
      await reloadProjects()
      expand([project.id])
      await select({ kind: 'project', id: project.id })
      showInfo(importedText(project.name))
    })
  }

  async function start() {
    const countAtStart = selectCount
    await guard(async () => {
      await setKeepCookieValues(false)
      await loadWorkflows()
      // reloadProjects, with the run lists asked for in the same turn: the core answers them while
      // the page draws the projects.
      projects.value = await commands.listProjects()
      const projectIds = new Set(projects.value.map((project) => project.id))
      const setupIds = new Set(projects.value.flatMap((project) => project.setups.map((setup) => setup.id)))
      storeExpanded(expanded.value.filter((id) => projectIds.has(id) || setupIds.has(id)))
      await loadRunsOf(expanded.value.filter((id) => setupIds.has(id)))
      // The user chose a row while the workspace loaded: that choice stands.
      if (selectCount !== countAtStart) return
      const stored = selection.value
      const known = stored?.kind === 'project' ? projectIds.has(stored.id) : stored?.kind === 'setup' ? setupIds.has(stored.id) : stored?.kind === 'run'
      if (known) {
        try {
          await select(stored)
          return
        } catch {
          // a stored run that cannot be read: fall back to the first project, without a toast
        }
        if (selectCount !== countAtStart + 1) return
      }
      const first = projects.value[0]
      await select(first ? { kind: 'project', id: first.id } : null)
    })
    loading.value = false
  }

  return reactive({
    projects,
    runsBySetup,
    run,
    loading,
    selection,
    expanded,
    current,
    guard,
    toggle,
    select,
    takeRun,
    replaceProject,
    newProject,
    newSetup,
    duplicate,
    newRun,
    runAgain,
    rename,
    remove,
    exportToFile,
    importFromFile,
    start,
  })
}
