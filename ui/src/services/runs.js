// What the run's page works out from a run, its project and its setup: the next step, the chips
// of its header, the card of each step, the Configure card's summary and whether the run's
// settings differ from what its setup starts new runs with. Pure functions of the records.
import { stepKindOf, workflowHas, workflowLabel } from '../stores/workflows.js'
import { endpointKeys, needsSecret, resolveClient } from './settings.js'

// The key of the first step that is not ok, or null when every step is.
export function nextStepKey(run) {
  return (run.steps ?? []).find((step) => step.status !== 'ok')?.key ?? null
}

// The chips of a run's header, in order: {text, tone} with tone null, 'ok' or 'warn'.
export function runChips(run, project, setup) {
  const chips = [{ text: workflowLabel(run.workflow), tone: null }]
  if (workflowHas(run.workflow, 'pkce')) chips.push({ text: run.options?.pkce === true ? 'PKCE' : 'no PKCE', tone: null })
  const auth = run.config?.client_auth
  if (needsSecret(auth)) {
    const entered = setup.has_client_secret || project.has_client_secret
    chips.push({ text: entered ? 'secret entered' : 'secret not entered', tone: entered ? 'ok' : 'warn' })
  }
  if (workflowHas(run.workflow, 'assertion') || auth === 'private_key_jwt') {
    const entered = setup.has_private_key || project.has_private_key
    chips.push({ text: entered ? 'key entered' : 'key not entered', tone: entered ? 'ok' : 'warn' })
  }
  return chips
}

// Which card shows a step: by its kind in the run's workflow; a step the catalogue does not
// know, or a workflow it lacks, gets the request card.
export function cardOf(run, step) {
  const kind = stepKindOf(run.workflow, step.key)
  if (kind === 'discovery') return { card: 'configure', kind }
  if (kind === 'sign_in' || kind === 'logout') return { card: 'browser', kind }
  if (kind === 'signing') return { card: 'assertion', kind }
  return { card: 'request', kind: kind ?? null }
}

// The claims that an empty claims text stands for: the client speaking for itself to the token
// endpoint.
export function defaultClaimsText(config) {
  return JSON.stringify({ iss: config.client_id, sub: config.client_id, aud: config.token_endpoint }, null, 2)
}

const empty = '—'

function shown(value) {
  const text = value === null || value === undefined ? '' : String(value)
  return text === '' ? empty : text
}

// The Configure card's summary while its editor is closed: [name, value] rows.
export function configureSummary(run) {
  const config = run.config
  const rows = [['issuer', shown(config.issuer)], ['token_endpoint', shown(config.token_endpoint)], ['client_id', shown(config.client_id)]]
  if (workflowHas(run.workflow, 'redirect_uri')) rows.push(['redirect_uri', shown(config.redirect_uri)])
  rows.push(['scope', shown(config.scope)], ['client authentication', shown(config.client_auth)])
  const extra = (config.extra_authorize?.length ?? 0) + (config.extra_token?.length ?? 0)
  if (extra > 0) rows.push(['extra parameters', String(extra)])
  if (config.ignore_validation === true) rows.push(['validation', 'ignored'])
  return rows
}

// The configuration a new run of the setup starts with, as a RunConfig, and its PKCE.
export function setupStart(project, setup) {
  const { client, options } = resolveClient(project.settings, setup.overrides)
  const config = {}
  for (const key of endpointKeys) config[key] = project.config[key]
  for (const key of ['client_id', 'redirect_uri', 'post_logout_redirect_uri', 'scope', 'client_auth', 'extra_authorize', 'extra_token', 'assertion_header', 'assertion_claims']) {
    config[key] = client[key]
  }
  config.ignore_validation = setup.ignore_validation
  return { config, pkce: options.pkce }
}

// Whether the run's settings differ from what a new run of its setup starts with. Values are
// compared as JSON text, so parameter lists count entry by entry with all their fields.
export function runDiffers(run, project, setup) {
  const start = setupStart(project, setup)
  for (const [key, value] of Object.entries(start.config)) {
    if (JSON.stringify(run.config[key]) !== JSON.stringify(value)) return true
  }
  if (run.discovery_url !== project.discovery_url) return true
  return run.options?.pkce !== start.pkce
}
