import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { effectScope } from 'vue'
import { flushPromises } from '@vue/test-utils'
import { createWorkspaceStore } from '../src/stores/workspace.js'
import { usableSelection, usableExpanded } from '../src/services/workspace.js'
import { pendingConfirm, answerConfirm } from '../src/stores/confirm.js'
import { toastList } from '../src/stores/toasts.js'
import { keepCookieValues } from '../src/stores/cookies.js'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { catalogue, project, setup, run, runSummary } from './support/fixtures.js'

const twoProjects = () => [
  project('p1', { setups: [setup('s1'), setup('s2')] }),
  project('p2', { setups: [setup('s3')] }),
]

function stored(key, value) {
  localStorage.setItem(`kestrelix:${key}`, JSON.stringify(value))
}

function readStored(key) {
  return JSON.parse(localStorage.getItem(`kestrelix:${key}`))
}

const toasts = () => toastList.value.map(({ kind, text }) => `${kind}:${text}`)

describe('the workspace store', () => {
  let bridge
  let store
  let projects

  function makeStore() {
    store = effectScope().run(() => createWorkspaceStore())
    return store
  }

  beforeEach(() => {
    localStorage.clear()
    toastList.value = []
    workflowCatalogue.value = []
    keepCookieValues.value = true
    projects = twoProjects()
    bridge = installFakeBridge({
      set_keep_cookie_values: () => null,
      list_workflows: () => catalogue,
      list_projects: () => projects,
      list_runs: ({ setupId }) => [runSummary(`${setupId}r1`, setupId, 1)],
      get_run: ({ runId }) => run(runId, 'p1', 's1'),
    })
  })

  afterEach(() => {
    if (pendingConfirm.value) answerConfirm(false)
    bridge.uninstall()
  })

  describe('start', () => {
    it('turns the cookie flag off first, loads the catalogue and projects, then selects the first project', async () => {
      makeStore()
      expect(store.loading).toBe(true)
      await store.start()
      expect(bridge.names()).toEqual(['set_keep_cookie_values', 'list_workflows', 'list_projects'])
      expect(bridge.calls[0].args).toEqual({ keep: false })
      expect(keepCookieValues.value).toBe(false)
      expect(workflowCatalogue.value).toEqual(catalogue)
      expect(store.selection).toEqual({ kind: 'project', id: 'p1' })
      expect(store.current.project.id).toBe('p1')
      expect(store.loading).toBe(false)
      expect(readStored('selection')).toEqual({ kind: 'project', id: 'p1' })
    })

    it('loads nothing else when the cookie flag cannot be set, and still ends loading', async () => {
      bridge.on('set_keep_cookie_values', () => { throw appError('failed', 'a lock was poisoned by an earlier panic: restart Kestrelix') })
      makeStore()
      await store.start()
      expect(bridge.names()).toEqual(['set_keep_cookie_values'])
      expect(store.projects).toEqual([])
      expect(store.loading).toBe(false)
      expect(toasts()).toEqual(['error:a lock was poisoned by an earlier panic: restart Kestrelix'])
    })

    it('drops unfolded ids that name nothing and loads the runs of the unfolded setups at once', async () => {
      stored('tree-expanded', ['gone', 'p1', 's2', 's1', 'p9'])
      const pending = { s1: deferred(), s2: deferred() }
      bridge.on('list_runs', ({ setupId }) => pending[setupId].promise)
      makeStore()
      const started = store.start()
      await flushPromises()
      expect(bridge.names().slice(3)).toEqual(['list_runs', 'list_runs'])
      expect(store.expanded).toEqual(['p1', 's2', 's1'])
      pending.s2.resolve([runSummary('r2', 's2', 1)])
      pending.s1.resolve([])
      await started
      expect(store.runsBySetup).toEqual({ s1: [], s2: [runSummary('r2', 's2', 1)] })
      expect(readStored('tree-expanded')).toEqual(['p1', 's2', 's1'])
    })

    it('keeps the run lists that came when another fails, and restores no selection', async () => {
      stored('tree-expanded', ['s1', 's2'])
      stored('selection', { kind: 'project', id: 'p2' })
      bridge.on('list_runs', ({ setupId }) => {
        if (setupId === 's1') throw appError('not_found', 'no setup with id s1')
        return [runSummary('r2', 's2', 1)]
      })
      makeStore()
      await store.start()
      expect(store.runsBySetup).toEqual({ s2: [runSummary('r2', 's2', 1)] })
      expect(toasts()).toEqual(['error:no setup with id s1'])
      expect(store.selection).toEqual({ kind: 'project', id: 'p2' })
      expect(bridge.names()).not.toContain('get_run')
      expect(store.current.project).toEqual(projects[1])
      expect(store.loading).toBe(false)
    })

    it.each([
      ['a known project', { kind: 'project', id: 'p2' }, { kind: 'project', id: 'p2' }, []],
      ['a known setup', { kind: 'setup', id: 's3' }, { kind: 'setup', id: 's3' }, ['list_runs']],
      ['a project that is gone', { kind: 'project', id: 'p9' }, { kind: 'project', id: 'p1' }, []],
      ['a setup that is gone', { kind: 'setup', id: 's9' }, { kind: 'project', id: 'p1' }, []],
      ['a setup id stored as a project', { kind: 'project', id: 's3' }, { kind: 'project', id: 'p1' }, []],
      ['a run', { kind: 'run', id: 'r7' }, { kind: 'run', id: 'r7' }, ['get_run', 'list_runs']],
      ['a selection of an unknown kind', { kind: 'step', id: 'p2' }, { kind: 'project', id: 'p1' }, []],
      ['a selection that is no record', ['project', 'p2'], { kind: 'project', id: 'p1' }, []],
      ['a selection without an id', { kind: 'project' }, { kind: 'project', id: 'p1' }, []],
    ])('restores %s', async (_, selection, selected, calls) => {
      stored('selection', selection)
      makeStore()
      await store.start()
      expect(store.selection).toEqual(selected)
      expect(bridge.names().slice(3)).toEqual(calls)
      expect(toasts()).toEqual([])
    })

    it('falls back to the first project, without a toast, when the stored run cannot be read', async () => {
      stored('selection', { kind: 'run', id: 'r7' })
      bridge.on('get_run', () => { throw appError('not_found', 'no run with id r7') })
      makeStore()
      await store.start()
      expect(store.selection).toEqual({ kind: 'project', id: 'p1' })
      expect(store.run).toBeNull()
      expect(toasts()).toEqual([])
    })

    it('selects nothing when there is no project, and ends loading', async () => {
      projects = []
      stored('selection', { kind: 'project', id: 'p1' })
      makeStore()
      await store.start()
      expect(store.selection).toBeNull()
      expect(readStored('selection')).toBeNull()
      expect(store.loading).toBe(false)
    })

    it('leaves a choice the user made while the workspace loaded in place', async () => {
      stored('tree-expanded', ['s1'])
      const runs = deferred()
      bridge.on('list_runs', () => runs.promise)
      makeStore()
      const started = store.start()
      await flushPromises()
      const chosen = store.select({ kind: 'project', id: 'p2' })
      runs.resolve([])
      await Promise.all([started, chosen])
      expect(store.selection).toEqual({ kind: 'project', id: 'p2' })
    })

    it.each([
      ['a list of numbers', [1, 2]],
      ['an object', { p1: true }],
      ['a text', 'p1'],
    ])('takes a stored expanded list that is %s as empty', async (_, value) => {
      stored('tree-expanded', value)
      makeStore()
      expect(store.expanded).toEqual([])
      await store.start()
      expect(bridge.names()).not.toContain('list_runs')
    })
  })

  describe('select', () => {
    beforeEach(async () => {
      makeStore()
      await store.start()
      bridge.calls.length = 0
    })

    it('shows a project without unfolding it', async () => {
      await store.select({ kind: 'project', id: 'p2' })
      expect(store.expanded).toEqual([])
      expect(bridge.calls).toEqual([])
      expect(store.current).toEqual({ project: projects[1], setup: null })
    })

    it('unfolds a setup’s project and always reloads its runs', async () => {
      await store.select({ kind: 'setup', id: 's2' })
      await store.select({ kind: 'setup', id: 's2' })
      expect(store.expanded).toEqual(['p1'])
      expect(bridge.calls).toEqual([{ name: 'list_runs', args: { setupId: 's2' } }, { name: 'list_runs', args: { setupId: 's2' } }])
      expect(store.current).toEqual({ project: projects[0], setup: projects[0].setups[1] })
    })

    it('loads a run, unfolds its project and setup, and loads the runs only when none are held', async () => {
      await store.select({ kind: 'run', id: 'r1' })
      expect(store.run).toEqual(run('r1', 'p1', 's1'))
      expect(store.expanded).toEqual(['p1', 's1'])
      expect(store.current).toEqual({ project: projects[0], setup: projects[0].setups[0] })
      bridge.on('list_runs', () => [])
      await store.select({ kind: 'setup', id: 's1' })
      bridge.calls.length = 0
      await store.select({ kind: 'run', id: 'r2' })
      expect(bridge.names()).toEqual(['get_run'])
    })

    it('clears the run at once and leaves the new selection when the run cannot be read', async () => {
      await store.select({ kind: 'run', id: 'r1' })
      bridge.on('get_run', () => { throw appError('failed', 'could not read /d/runs/p1/r2.json: denied') })
      const selecting = store.select({ kind: 'run', id: 'r2' })
      expect(store.run).toBeNull()
      await expect(selecting).rejects.toEqual({ code: 'failed', message: 'could not read /d/runs/p1/r2.json: denied' })
      expect(store.selection).toEqual({ kind: 'run', id: 'r2' })
      expect(store.current).toEqual({ project: null, setup: null })
    })

    it('drops the answer of a run that is no longer selected', async () => {
      const slow = deferred()
      bridge.on('get_run', ({ runId }) => (runId === 'rA' ? slow.promise : run(runId, 'p2', 's3')))
      const first = store.select({ kind: 'run', id: 'rA' })
      await store.select({ kind: 'run', id: 'rB' })
      slow.resolve(run('rA', 'p1', 's1'))
      await first
      expect(store.run.id).toBe('rB')
      expect(store.selection).toEqual({ kind: 'run', id: 'rB' })
      expect(store.expanded).toEqual(['p2', 's3'])
      expect(store.current.setup.id).toBe('s3')
    })

    it('drops a late run answer after the user went to a project', async () => {
      const slow = deferred()
      bridge.on('get_run', () => slow.promise)
      const first = store.select({ kind: 'run', id: 'rA' })
      await store.select({ kind: 'project', id: 'p2' })
      slow.resolve(run('rA', 'p1', 's1'))
      await first
      expect(store.run).toBeNull()
      expect(store.current).toEqual({ project: projects[1], setup: null })
    })
  })

  describe('takeRun', () => {
    beforeEach(async () => {
      makeStore()
      await store.start()
      await store.select({ kind: 'run', id: 'r1' })
      bridge.calls.length = 0
    })

    it('replaces the run on show, then reloads its setup’s runs and the projects', async () => {
      const answer = run('r1', 'p1', 's1', { number: 1, live: true, discovery_url: 'https://op.test' })
      await store.takeRun(answer)
      expect(store.run).toBe(answer)
      expect(store.current.setup.id).toBe('s1')
      expect(bridge.calls).toEqual([{ name: 'list_runs', args: { setupId: 's1' } }, { name: 'list_projects', args: {} }])
    })

    it('keeps the run on show when the answer is another run’s, and still refreshes that run’s setup', async () => {
      const shown = store.run
      await store.takeRun(run('r9', 'p2', 's3'))
      expect(store.run).toBe(shown)
      expect(bridge.calls[0]).toEqual({ name: 'list_runs', args: { setupId: 's3' } })
    })

    it('shows no run when the answer comes after the user left the run', async () => {
      await store.select({ kind: 'setup', id: 's1' })
      await store.takeRun(run('r1', 'p1', 's1'))
      expect(store.run).toBeNull()
    })
  })

  describe('actions', () => {
    beforeEach(async () => {
      makeStore()
      await store.start()
      bridge.calls.length = 0
    })

    it('toggles a setup open with its runs, a project open without, and folds either', async () => {
      await store.toggle('s2')
      await store.toggle('p2')
      expect(store.expanded).toEqual(['s2', 'p2'])
      expect(bridge.calls).toEqual([{ name: 'list_runs', args: { setupId: 's2' } }])
      await store.toggle('s2')
      expect(store.expanded).toEqual(['p2'])
      expect(bridge.calls).toHaveLength(1)
    })

    it('makes a new project, unfolds and selects it', async () => {
      const made = project('p3')
      bridge.on('create_project', () => made)
      bridge.on('list_projects', () => [...projects, made])
      await store.newProject()
      expect(bridge.calls.slice(0, 2)).toEqual([{ name: 'create_project', args: { name: '' } }, { name: 'list_projects', args: {} }])
      expect(store.expanded).toEqual(['p3'])
      expect(store.selection).toEqual({ kind: 'project', id: 'p3' })
    })

    it.each([
      ['newSetup', (s) => s.newSetup('p1', 'jwt_bearer'), 'create_setup', { projectId: 'p1', name: '', workflow: 'jwt_bearer' }],
      ['duplicate', (s) => s.duplicate('s1'), 'duplicate_setup', { setupId: 's1' }],
    ])('%s replaces the project and selects the setup it did not have', async (_, act, command, args) => {
      const after = project('p1', { setups: [setup('s1'), setup('sNew'), setup('s2')] })
      bridge.on(command, () => after)
      await act(store)
      expect(bridge.calls[0]).toEqual({ name: command, args })
      expect(store.projects[0]).toEqual(after)
      expect(store.selection).toEqual({ kind: 'setup', id: 'sNew' })
      expect(store.expanded).toEqual(['p1'])
    })

    it('makes a run, unfolds its setup, refreshes its runs and selects it', async () => {
      bridge.on('create_run', () => run('rN', 'p1', 's2'))
      bridge.on('get_run', ({ runId }) => run(runId, 'p1', 's2'))
      await store.newRun('s2')
      expect(bridge.calls.map(({ name, args }) => [name, args])).toEqual([
        ['create_run', { setupId: 's2', fromRun: null }],
        ['list_runs', { setupId: 's2' }],
        ['get_run', { runId: 'rN' }],
      ])
      expect(store.selection).toEqual({ kind: 'run', id: 'rN' })
      expect(store.expanded).toEqual(['s2', 'p1'])
    })

    it('runs again from a run’s setup with the run as the origin', async () => {
      bridge.on('get_run', ({ runId }) => run(runId, 'p1', 's2'))
      bridge.on('create_run', () => run('rN', 'p1', 's2'))
      await store.runAgain('rOld')
      expect(bridge.calls.slice(0, 2)).toEqual([
        { name: 'get_run', args: { runId: 'rOld' } },
        { name: 'create_run', args: { setupId: 's2', fromRun: 'rOld' } },
      ])
      expect(store.selection).toEqual({ kind: 'run', id: 'rN' })
    })

    it.each([
      ['project', 'p1', 'rename_project', { id: 'p1', name: 'Renamed' }],
      ['setup', 's1', 'rename_setup', { setupId: 's1', name: 'Renamed' }],
    ])('renames a %s and replaces the project', async (kind, id, command, args) => {
      const after = project('p1', { name: 'Renamed' })
      bridge.on(command, () => after)
      await store.rename(kind, id, 'Renamed')
      expect(bridge.calls).toEqual([{ name: command, args }])
      expect(store.projects[0]).toEqual(after)
    })

    it('shows a failed action as an error toast and goes no further', async () => {
      bridge.on('create_project', () => { throw 'unknown command create_project' })
      await store.newProject()
      expect(bridge.names()).toEqual(['create_project'])
      expect(toasts()).toEqual(['error:unknown command create_project'])
    })

    it('replaces nothing when the answered project is not held', () => {
      const held = store.projects
      store.replaceProject(project('p9'))
      expect(store.projects).toBe(held)
    })

    describe('export and import', () => {
      it('tells where the export went', async () => {
        bridge.on('export_project_to_file', () => '/home/u/Project p1.kestrelix.json')
        await store.exportToFile('p1')
        expect(bridge.calls).toEqual([{ name: 'export_project_to_file', args: { id: 'p1' } }])
        expect(toasts()).toEqual(['info:Exported "Project p1" to /home/u/Project p1.kestrelix.json. It holds the endpoints and setups; no secret, key, token or run.'])
      })

      it.each([
        ['export', (s) => s.exportToFile('p1'), 'export_project_to_file'],
        ['import', (s) => s.importFromFile(), 'import_project_from_file'],
      ])('says nothing when the %s dialog is cancelled', async (_, act, command) => {
        bridge.on(command, () => null)
        await act(store)
        expect(bridge.names()).toEqual([command])
        expect(toasts()).toEqual([])
        expect(store.selection).toEqual({ kind: 'project', id: 'p1' })
      })

      it('sends nothing for a project it does not hold', async () => {
        await store.exportToFile('p9')
        expect(bridge.calls).toEqual([])
      })

      it('adds an imported project, unfolds and selects it, then says what it lacks', async () => {
        const imported = project('p3', { name: 'Demo (2)' })
        bridge.on('import_project_from_file', () => imported)
        bridge.on('list_projects', () => [...projects, imported])
        await store.importFromFile()
        expect(bridge.names()).toEqual(['import_project_from_file', 'list_projects'])
        expect(store.selection).toEqual({ kind: 'project', id: 'p3' })
        expect(store.expanded).toEqual(['p3'])
        expect(toasts()).toEqual([`info:Imported "Demo (2)". Secrets and private keys are not in an export: enter them on each setup's page.`])
      })

      it('shows the import’s refusal by its text', async () => {
        bridge.on('import_project_from_file', () => { throw appError('invalid_input', 'this file is 2000000 bytes: an export is at most 1048576') })
        await store.importFromFile()
        expect(toasts()).toEqual(['error:this file is 2000000 bytes: an export is at most 1048576'])
      })
    })
  })

  describe('remove', () => {
    beforeEach(async () => {
      makeStore()
      await store.start()
      bridge.calls.length = 0
    })

    async function asked() {
      await flushPromises()
      return pendingConfirm.value
    }

    it.each([
      ['a project of two setups', 'p1', 'Delete "Project p1"?', "Its 2 setups and all their runs are deleted too. This can't be undone."],
      ['a project of one setup', 'p2', 'Delete "Project p2"?', "Its setup and all their runs are deleted too. This can't be undone."],
    ])('asks before deleting %s', async (_, id, title, message) => {
      const removing = store.remove('project', id)
      expect(await asked()).toEqual({ title, message, confirmLabel: 'Delete', danger: true })
      answerConfirm(false)
      await removing
      expect(bridge.calls).toEqual([])
    })

    it('deletes a project on yes and selects the first one left', async () => {
      await store.select({ kind: 'project', id: 'p2' })
      bridge.on('delete_project', () => null)
      bridge.on('list_projects', () => [projects[1]])
      const removing = store.remove('project', 'p1')
      await asked()
      answerConfirm(true)
      await removing
      expect(bridge.names()).toEqual(['delete_project', 'list_projects'])
      expect(store.selection).toEqual({ kind: 'project', id: 'p2' })
    })

    it('selects nothing once the last project is deleted', async () => {
      bridge.on('delete_project', () => null)
      bridge.on('list_projects', () => [])
      const removing = store.remove('project', 'p1')
      await asked()
      answerConfirm(true)
      await removing
      expect(store.selection).toBeNull()
    })

    it.each([
      [undefined, "This can't be undone."],
      [[runSummary('a', 's2', 1)], "Its run is deleted too. This can't be undone."],
      [[runSummary('a', 's2', 2), runSummary('b', 's2', 1)], "Its 2 runs are deleted too. This can't be undone."],
    ])('counts the loaded runs of a setup (%#)', async (runs, message) => {
      if (runs) {
        bridge.on('list_runs', () => runs)
        await store.select({ kind: 'setup', id: 's2' })
      }
      const removing = store.remove('setup', 's2')
      expect((await asked()).message).toBe(message)
      answerConfirm(false)
      await removing
    })

    it('deletes a setup on yes and selects its project, whatever was selected', async () => {
      await store.select({ kind: 'project', id: 'p2' })
      const after = project('p1', { setups: [setup('s1')] })
      bridge.on('delete_setup', () => after)
      bridge.calls.length = 0
      const removing = store.remove('setup', 's2')
      expect((await asked()).title).toBe('Delete "Setup s2"?')
      answerConfirm(true)
      await removing
      expect(bridge.calls).toEqual([{ name: 'delete_setup', args: { setupId: 's2' } }])
      expect(store.projects[0]).toEqual(after)
      expect(store.selection).toEqual({ kind: 'project', id: 'p1' })
    })

    it('deletes the selected run and selects its setup', async () => {
      bridge.on('get_run', ({ runId }) => run(runId, 'p1', 's1', { number: 4 }))
      bridge.on('delete_run', () => null)
      await store.select({ kind: 'run', id: 'r4' })
      bridge.calls.length = 0
      const removing = store.remove('run', 'r4')
      expect(await asked()).toEqual({
        title: 'Delete run 4?',
        message: "Its steps, requests and the browser's events are deleted. This can't be undone.",
        confirmLabel: 'Delete',
        danger: true,
      })
      answerConfirm(true)
      await removing
      expect(bridge.calls.map(({ name, args }) => [name, args])).toEqual([
        ['get_run', { runId: 'r4' }], ['delete_run', { runId: 'r4' }], ['list_runs', { setupId: 's1' }], ['list_runs', { setupId: 's1' }],
      ])
      expect(store.selection).toEqual({ kind: 'setup', id: 's1' })
    })

    it('deletes another run and leaves the selection alone', async () => {
      bridge.on('delete_run', () => null)
      const removing = store.remove('run', 'r4')
      await asked()
      answerConfirm(true)
      await removing
      expect(bridge.names()).toEqual(['get_run', 'delete_run', 'list_runs'])
      expect(store.selection).toEqual({ kind: 'project', id: 'p1' })
    })

    it('answers an older question no when a newer one comes', async () => {
      const first = store.remove('project', 'p1')
      await asked()
      const second = store.remove('project', 'p2')
      await first
      expect(pendingConfirm.value.title).toBe('Delete "Project p2"?')
      answerConfirm(false)
      await second
      expect(bridge.calls).toEqual([])
    })
  })
})

describe('stored layout values at use', () => {
  it.each([
    [{ kind: 'run', id: 'r1', extra: 1 }, { kind: 'run', id: 'r1' }],
    [{ kind: 'Run', id: 'r1' }, null],
    [{ kind: 'setup', id: 7 }, null],
    [null, null],
    ['setup', null],
  ])('selection %j counts as %j', (value, usable) => {
    expect(usableSelection(value)).toEqual(usable)
  })

  it.each([
    [['p1', 's1', 'p1'], ['p1', 's1']],
    [['p1', 2], []],
    [null, []],
    [{}, []],
  ])('expanded %j counts as %j', (value, usable) => {
    expect(usableExpanded(value)).toEqual(usable)
  })
})
