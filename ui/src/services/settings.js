// The page's own resolution of a setup's settings over its project's, equal in result to the
// core's when it starts a run, the setup's problems, and the grouping of settings by the
// workflows that offer them. Pure functions of the records and the catalogue given.

export const clientAuthMethods = ['none', 'client_secret_basic', 'client_secret_post', 'private_key_jwt']

export const endpointKeys = ['issuer', 'authorization_endpoint', 'token_endpoint', 'userinfo_endpoint', 'jwks_uri', 'end_session_endpoint']

// The client fields that resolve one by one, in the order of ClientSettings.
const singleFields = ['client_id', 'redirect_uri', 'post_logout_redirect_uri', 'scope', 'client_auth']
const assertionFields = ['assertion_header', 'assertion_claims']
export const paramLists = ['extra_authorize', 'extra_token']

// The eight fields that the settings form edits, in its order.
export const valueFields = [...singleFields, ...assertionFields, 'pkce']

export function plainParam(name, value) {
  return { name, value, source: null, secret: false, fill: null }
}

export function blankParam() {
  return plainParam('', '')
}

export function blankSharedParam() {
  return { id: '', name: '', value: '' }
}

export function mergeParams(shared, changes) {
  const disabled = new Set(changes?.disabled ?? [])
  return [
    ...(shared ?? []).filter((param) => !disabled.has(param.id)).map((param) => plainParam(param.name, param.value)),
    ...(changes?.added ?? []).map((param) => plainParam(param.name, param.value)),
  ]
}

function pick(override, own) {
  return override === null || override === undefined ? own : override
}

export function resolveClient(settings, overrides) {
  const client = {}
  for (const field of singleFields) client[field] = pick(overrides[field], settings[field])
  for (const list of paramLists) client[list] = mergeParams(settings[list], overrides[list])
  for (const field of assertionFields) client[field] = pick(overrides[field], settings[field])
  return { client, options: { pkce: pick(overrides.pkce, settings.pkce) } }
}

export function flattenSettings(client, options) {
  const values = {}
  for (const field of [...singleFields, ...assertionFields]) values[field] = client[field]
  values.pkce = options.pkce
  return values
}

export function authNotAllowedText(method) {
  return `client authentication "${method}" is not one this workflow allows`
}

export function setupProblems(workflow, values) {
  const problems = workflow.required
    .filter((key) => String(values[key] ?? '').trim() === '')
    .map((key) => `${key} is empty`)
  if (!workflow.auth_methods.includes(values.client_auth)) problems.push(authNotAllowedText(values.client_auth))
  return problems
}

export function needsSecret(clientAuth) {
  return clientAuth === 'client_secret_basic' || clientAuth === 'client_secret_post'
}

function sameList(a, b) {
  return a.length === b.length && a.every((item, i) => item === b[i])
}

export function settingGroups(catalogue) {
  const groups = []
  for (const workflow of catalogue) {
    for (const setting of workflow.settings) {
      if (groups.some((group) => group.settings.includes(setting))) continue
      const workflows = catalogue.filter((entry) => entry.settings.includes(setting)).map((entry) => entry.id)
      const group = groups.find((entry) => sameList(entry.workflows, workflows))
      if (group) group.settings.push(setting)
      else groups.push({ workflows, settings: [setting] })
    }
  }
  return groups
}

export function workflowSettingGroups(catalogue, workflowId) {
  const offered = catalogue.find((entry) => entry.id === workflowId)?.settings ?? []
  return settingGroups(catalogue)
    .map((group) => ({ workflows: group.workflows, settings: group.settings.filter((setting) => offered.includes(setting)) }))
    .filter((group) => group.settings.length > 0)
}

// A run's Configure step edits no PKCE: the run keeps it in its options, which no command changes.
export function runSettingGroups(catalogue, workflowId) {
  return workflowSettingGroups(catalogue, workflowId)
    .map((group) => ({ workflows: group.workflows, settings: group.settings.filter((setting) => setting !== 'pkce') }))
    .filter((group) => group.settings.length > 0)
}

// Whom a secret or key entered from a run's Configure step goes to: the setup when it already
// holds one of its own, else the project. flag is has_client_secret or has_private_key.
export function runSecretState(project, setup, flag) {
  if (setup[flag]) return { holder: { kind: 'setup', id: setup.id }, own: true, inherited: false }
  return { holder: { kind: 'project', id: project.id }, own: project[flag], inherited: false }
}

// The methods a setup or run offers: all four while validation is ignored, else its workflow's.
export function offeredMethods(workflow, ignoreValidation) {
  if (ignoreValidation) return clientAuthMethods
  return workflow?.auth_methods ?? []
}
