// The command client: one call per core command the page uses, each taking its values in the
// order of the argument keys below and sending exactly those keys. Calls add nothing of their
// own: no retry, no time-out, no caching, no checks. Each gives a promise of the decoded answer,
// or rejects with the bridge's failure value (an AppError object or a plain text).
import { invoke } from './bridge.js'

// Method, command, argument keys in order, and the values sent when the caller leaves one out.
const table = [
  ['listWorkflows', 'list_workflows', []],
  ['listProjects', 'list_projects', []],
  ['createProject', 'create_project', ['name'], { name: '' }],
  ['renameProject', 'rename_project', ['id', 'name']],
  ['deleteProject', 'delete_project', ['id']],
  ['updateProjectConfig', 'update_project_config', ['id', 'discoveryUrl', 'config']],
  ['updateProjectSettings', 'update_project_settings', ['id', 'settings']],
  ['discoverProject', 'discover_project', ['id', 'url']],
  ['exportProjectToFile', 'export_project_to_file', ['id']],
  ['importProjectFromFile', 'import_project_from_file', []],
  ['createSetup', 'create_setup', ['projectId', 'name', 'workflow'], { name: '' }],
  ['renameSetup', 'rename_setup', ['setupId', 'name']],
  ['deleteSetup', 'delete_setup', ['setupId']],
  ['duplicateSetup', 'duplicate_setup', ['setupId']],
  ['updateSetupOverrides', 'update_setup_overrides', ['setupId', 'overrides']],
  ['setIgnoreValidation', 'set_ignore_validation', ['setupId', 'ignore']],
  ['setClientSecret', 'set_client_secret', ['holder', 'secret']],
  ['setPrivateKey', 'set_private_key', ['holder', 'pem']],
  ['setKeepCookieValues', 'set_keep_cookie_values', ['keep']],
  ['listRuns', 'list_runs', ['setupId']],
  ['createRun', 'create_run', ['setupId', 'fromRun'], { fromRun: null }],
  ['getRun', 'get_run', ['runId']],
  ['deleteRun', 'delete_run', ['runId']],
  ['updateRunConfig', 'update_run_config', ['runId', 'config']],
  ['saveRunConfig', 'save_run_config', ['runId', 'target']],
  ['updateRunValues', 'update_run_values', ['runId', 'values']],
  ['regenerateValue', 'regenerate_value', ['runId', 'name']],
  ['discoverRun', 'discover_run', ['runId', 'url']],
  ['stepRequest', 'step_request', ['runId', 'step']],
  ['sendStep', 'send_step', ['runId', 'step', 'request'], { request: null }],
  ['cancelStep', 'cancel_step', []],
  ['findBrowser', 'find_browser', []],
  ['appInfo', 'app_info', []],
  ['toggleDevtools', 'toggle_devtools', []],
]

function call(command, keys, defaults = {}) {
  return (...values) => {
    const args = {}
    keys.forEach((key, i) => {
      args[key] = values[i] === undefined ? defaults[key] : values[i]
    })
    return invoke(command, args)
  }
}

export const commands = Object.fromEntries(table.map(([method, command, keys, defaults]) => [method, call(command, keys, defaults)]))

// app_info is handed on in the page's own form; toggle_devtools completes with nothing.
const appInfoRaw = commands.appInfo
commands.appInfo = async () => {
  const info = await appInfoRaw()
  return {
    name: info.name,
    version: info.version,
    identifier: info.identifier,
    dataDir: info.data_dir,
    debugBuild: info.debug_build,
  }
}
const toggleRaw = commands.toggleDevtools
commands.toggleDevtools = async () => {
  await toggleRaw()
}

// Each method with its command, for the test that holds every call to the router's table.
export const commandNames = table.map(([method, command]) => ({ method, command }))
