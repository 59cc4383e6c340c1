// Texts that the page shows in more than one place, defined once.
import { productInfo } from './product.js'

export const texts = Object.freeze({
  newProject: 'New project',
  importProject: 'Import…',
  exportProject: 'Export…',
  newRun: 'New run',
  runAgain: 'Run again',
  rename: 'Rename',
  duplicate: 'Duplicate',
  deleteItem: 'Delete…',
  discoveryLabel: 'Issuer or well-known URL',
  fetchWellKnown: 'Fetch well-known',
  fetching: 'Fetching…',
  inherited: 'inherited',
  headerPlaceholder: '{ "alg": "RS256", "typ": "JWT" }',
})

export const newSetupLabel = (workflowLabelText) => `New setup: ${workflowLabelText}`
export const runLabel = (number) => `Run ${number}`
export const actionsFor = (name) => `Actions for ${name}`

export const exportedText = (name, path) =>
  `Exported "${name}" to ${path}. It holds the endpoints and setups; no secret, key, token or run.`
export const importedText = (name) =>
  `Imported "${name}". Secrets and private keys are not in an export: enter them on each setup's page.`

export const memoryHint =
  `Held in memory only, never written to disk, and asked for again each time ${productInfo.name} starts. A project's is used by every setup that has none of its own.`
