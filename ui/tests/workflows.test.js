import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { workflowCatalogue, loadWorkflows, findWorkflow, workflowLabel, stepKindOf, workflowHas, workflowNotes } from '../src/stores/workflows.js'
import { installFakeBridge } from './support/fakeBridge.js'
import { catalogue } from './support/fixtures.js'

describe('the workflow catalogue', () => {
  let bridge
  beforeEach(() => {
    workflowCatalogue.value = []
    bridge = installFakeBridge()
  })
  afterEach(() => bridge.uninstall())

  it('answers as for a missing workflow before it is loaded', () => {
    expect([findWorkflow('jwt_bearer'), workflowLabel('jwt_bearer'), stepKindOf('jwt_bearer', 'assertion'), workflowHas('jwt_bearer', 'assertion'), workflowNotes(['jwt_bearer'])])
      .toEqual([undefined, 'jwt_bearer', undefined, false, 'jwt_bearer'])
  })

  it('is loaded from list_workflows', async () => {
    bridge.on('list_workflows', () => catalogue)
    await loadWorkflows()
    expect(workflowCatalogue.value).toEqual(catalogue)
    expect(bridge.calls).toEqual([{ name: 'list_workflows', args: {} }])
  })

  it('stays as it was when loading fails', async () => {
    workflowCatalogue.value = catalogue
    bridge.on('list_workflows', () => { throw 'unknown command list_workflows' })
    await expect(loadWorkflows()).rejects.toBe('unknown command list_workflows')
    expect(workflowCatalogue.value).toBe(catalogue)
  })

  describe('once loaded', () => {
    beforeEach(() => {
      workflowCatalogue.value = catalogue
    })

    it.each([
      ['workflowLabel', () => workflowLabel('client_credentials'), 'M2M (client credentials)'],
      ['workflowLabel of an unknown id', () => workflowLabel('device_code'), 'device_code'],
      ['stepKindOf', () => stepKindOf('authorization_code', 'logout'), 'logout'],
      ['stepKindOf of a missing step', () => stepKindOf('client_credentials', 'authorize'), undefined],
      ['workflowHas', () => workflowHas('jwt_bearer', 'assertion'), true],
      ['workflowHas of a setting not offered', () => workflowHas('client_credentials', 'pkce'), false],
      ['workflowNotes of all three', () => workflowNotes(['authorization_code', 'jwt_bearer', 'client_credentials']), 'code · S2S · M2M'],
      ['workflowNotes with an unknown id', () => workflowNotes(['authorization_code', 'x']), 'code · x'],
    ])('%s', (_, ask, answer) => {
      expect(ask()).toEqual(answer)
    })
  })
})
