import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { commands, commandNames } from '../src/services/commands.js'
import { isAppError, errorText } from '../src/services/errors.js'
import { installFakeBridge, appError } from './support/fakeBridge.js'

const holder = { kind: 'setup', id: 's1' }
const request = { method: 'GET', url: 'https://op.test/auth', headers: [], params: [] }

// Every call the page makes: the values given and the exact argument object sent.
const cases = [
  ['listWorkflows', [], 'list_workflows', {}],
  ['listProjects', [], 'list_projects', {}],
  ['createProject', [], 'create_project', { name: '' }],
  ['createProject', ['Demo'], 'create_project', { name: 'Demo' }],
  ['renameProject', ['p1', 'Demo'], 'rename_project', { id: 'p1', name: 'Demo' }],
  ['deleteProject', ['p1'], 'delete_project', { id: 'p1' }],
  ['updateProjectConfig', ['p1', 'https://op.test', { issuer: 'x' }], 'update_project_config', { id: 'p1', discoveryUrl: 'https://op.test', config: { issuer: 'x' } }],
  ['updateProjectSettings', ['p1', { scope: 'openid' }], 'update_project_settings', { id: 'p1', settings: { scope: 'openid' } }],
  ['discoverProject', ['p1', ' https://op.test '], 'discover_project', { id: 'p1', url: ' https://op.test ' }],
  ['exportProjectToFile', ['p1'], 'export_project_to_file', { id: 'p1' }],
  ['importProjectFromFile', [], 'import_project_from_file', {}],
  ['createSetup', ['p1', '', 'jwt_bearer'], 'create_setup', { projectId: 'p1', name: '', workflow: 'jwt_bearer' }],
  ['createSetup', ['p1', undefined, 'jwt_bearer'], 'create_setup', { projectId: 'p1', name: '', workflow: 'jwt_bearer' }],
  ['renameSetup', ['s1', 'Mine'], 'rename_setup', { setupId: 's1', name: 'Mine' }],
  ['deleteSetup', ['s1'], 'delete_setup', { setupId: 's1' }],
  ['duplicateSetup', ['s1'], 'duplicate_setup', { setupId: 's1' }],
  ['updateSetupOverrides', ['s1', { scope: null }], 'update_setup_overrides', { setupId: 's1', overrides: { scope: null } }],
  ['setIgnoreValidation', ['s1', true], 'set_ignore_validation', { setupId: 's1', ignore: true }],
  ['setClientSecret', [holder, ''], 'set_client_secret', { holder, secret: '' }],
  ['setPrivateKey', [holder, '\n-----BEGIN PRIVATE KEY-----\n'], 'set_private_key', { holder, pem: '\n-----BEGIN PRIVATE KEY-----\n' }],
  ['setKeepCookieValues', [false], 'set_keep_cookie_values', { keep: false }],
  ['listRuns', ['s1'], 'list_runs', { setupId: 's1' }],
  ['createRun', ['s1'], 'create_run', { setupId: 's1', fromRun: null }],
  ['createRun', ['s1', 'r1'], 'create_run', { setupId: 's1', fromRun: 'r1' }],
  ['getRun', ['r1'], 'get_run', { runId: 'r1' }],
  ['deleteRun', ['r1'], 'delete_run', { runId: 'r1' }],
  ['updateRunConfig', ['r1', { scope: 'x' }], 'update_run_config', { runId: 'r1', config: { scope: 'x' } }],
  ['saveRunConfig', ['r1', 'project'], 'save_run_config', { runId: 'r1', target: 'project' }],
  ['updateRunValues', ['r1', { state: 'a', nonce: 'b', code_verifier: 'c' }], 'update_run_values', { runId: 'r1', values: { state: 'a', nonce: 'b', code_verifier: 'c' } }],
  ['regenerateValue', ['r1', 'nonce'], 'regenerate_value', { runId: 'r1', name: 'nonce' }],
  ['discoverRun', ['r1', ''], 'discover_run', { runId: 'r1', url: '' }],
  ['stepRequest', ['r1', 'token'], 'step_request', { runId: 'r1', step: 'token' }],
  ['sendStep', ['r1', 'authorize'], 'send_step', { runId: 'r1', step: 'authorize', request: null }],
  ['sendStep', ['r1', 'token', request], 'send_step', { runId: 'r1', step: 'token', request }],
  ['cancelStep', [], 'cancel_step', {}],
  ['findBrowser', [], 'find_browser', {}],
  ['appInfo', [], 'app_info', {}],
  ['toggleDevtools', [], 'toggle_devtools', {}],
]

describe('the command client', () => {
  let bridge
  beforeEach(() => {
    bridge = installFakeBridge()
    for (const { command } of commandNames) bridge.on(command, () => null)
    bridge.on('app_info', () => ({ name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', data_dir: '/d', debug_build: false }))
  })
  afterEach(() => bridge.uninstall())

  it.each(cases)('%s(%j) sends %s %j', async (method, values, command, args) => {
    await commands[method](...values)
    expect(bridge.calls).toEqual([{ name: command, args }])
  })

  it('covers the 34 commands the page calls, and none that it never calls', () => {
    const sent = new Set(cases.map((row) => row[2]))
    expect(sent.size).toBe(34)
    expect(new Set(commandNames.map((row) => row.command))).toEqual(sent)
    for (const never of ['export_project', 'import_project', 'reset_app_state']) expect(sent.has(never)).toBe(false)
  })

  it('hands app_info on in the page’s form', async () => {
    await expect(commands.appInfo()).resolves.toEqual({
      name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', dataDir: '/d', debugBuild: false,
    })
  })

  it('completes toggle_devtools with nothing', async () => {
    bridge.on('toggle_devtools', () => 'ignored')
    await expect(commands.toggleDevtools()).resolves.toBeUndefined()
  })

  it('rejects with the failure as the bridge gave it, and retries nothing', async () => {
    bridge.on('rename_project', () => { throw appError('invalid_input', 'a project needs a name') })
    await expect(commands.renameProject('p1', ' ')).rejects.toEqual({ code: 'invalid_input', message: 'a project needs a name' })
    expect(bridge.calls).toHaveLength(1)
  })
})

describe('isAppError and errorText', () => {
  it.each([
    ['an AppError', { code: 'not_found', message: 'no setup with id s9' }, true, 'no setup with id s9'],
    ['the shell’s plain text', 'unknown command nope', false, 'unknown command nope'],
    ['an error of the page', new SyntaxError('Unexpected token } in JSON'), false, 'Unexpected token } in JSON'],
    ['an object with a message only', { message: 'half' }, false, '[object Object]'],
    ['null', null, false, 'null'],
    ['a number', 42, false, '42'],
  ])('%s', (_, value, appErr, text) => {
    expect(isAppError(value)).toBe(appErr)
    expect(errorText(value)).toBe(text)
  })
})
