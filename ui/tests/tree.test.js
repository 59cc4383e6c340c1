// @vitest-environment node
import { describe, it, expect, beforeEach } from 'vitest'
import { runMark, setupNote } from '../src/services/tree.js'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { catalogue, project, setup, overrides, clientSettings, runSummary } from './support/fixtures.js'

const day = (d, h, m) => new Date(2024, 4, d, h, m).getTime()
const hm = (ms) => new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(new Date(ms))
const md = (ms) => new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(new Date(ms))

describe('runMark', () => {
  const steps = (...list) => list.map(([status, optional = false], i) => ({ key: `k${i}`, status, optional }))
  const started = day(3, 8, 30)

  it.each([
    ['a failed third step, later steps ok', steps(['ok'], ['ok'], ['failed'], ['ok']), { mark: '✗', tone: 'bad', note: 'step 3' }],
    ['the first failure counts', steps(['failed'], ['failed']), { mark: '✗', tone: 'bad', note: 'step 1' }],
    ['a second step pending of four', steps(['ok'], ['pending'], ['pending'], ['pending']), { mark: '•', tone: 'dim', note: 'step 2 of 4' }],
    ['a new run', steps(['pending'], ['pending']), { mark: '•', tone: 'dim', note: 'step 1 of 2' }],
    ['required steps ok, an optional one pending, today', steps(['ok'], ['ok'], ['pending', true]), { mark: '✓', tone: 'ok', note: hm(started) }],
  ])('%s', (_, list, mark) => {
    expect(runMark(runSummary('r', 's', 1, [], { steps: list, started_at: started }), day(3, 23, 0))).toEqual(mark)
  })

  it('gives the month and day for a finished run of an earlier day', () => {
    const summary = runSummary('r', 's', 1, ['ok', 'ok'], { started_at: started })
    expect(runMark(summary, day(4, 0, 5)).note).toBe(md(started))
  })
})

describe('setupNote', () => {
  beforeEach(() => {
    workflowCatalogue.value = catalogue
  })

  it.each([
    ['code with PKCE from the project', 'authorization_code', null, true, 'code · PKCE'],
    ['code with PKCE turned off by the setup', 'authorization_code', false, true, 'code'],
    ['code with PKCE turned on by the setup', 'authorization_code', true, false, 'code · PKCE'],
    ['a workflow without PKCE', 'client_credentials', true, true, 'M2M'],
    ['a workflow not in the catalogue', 'device_code', null, true, ''],
  ])('%s', (_, workflow, pkce, projectPkce, note) => {
    const owner = project('p', { settings: clientSettings({ pkce: projectPkce }) })
    expect(setupNote(owner, setup('s', { workflow, overrides: overrides({ pkce }) }))).toBe(note)
  })
})
