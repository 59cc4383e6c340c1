// What the project tree writes beside its rows: a setup's note and a run's mark.
import { findWorkflow } from '../stores/workflows.js'
import { dayOrTime } from './time.js'

export const recentRunCount = 5

// The workflow's note, with " · PKCE" while PKCE is on for a workflow that offers it.
export function setupNote(project, setup) {
  const workflow = findWorkflow(setup.workflow)
  if (!workflow) return ''
  const pkce = setup.overrides.pkce ?? project.settings.pkce
  return workflow.settings.includes('pkce') && pkce === true ? `${workflow.note} · PKCE` : workflow.note
}

// ✗ at the first failed step; ✓ with the start time once every required step is ok;
// otherwise • at the first step not yet ok.
export function runMark(summary, now = Date.now()) {
  const failed = summary.steps.findIndex((step) => step.status === 'failed')
  if (failed >= 0) return { mark: '✗', tone: 'bad', note: `step ${failed + 1}` }
  if (summary.steps.every((step) => step.optional || step.status === 'ok')) {
    return { mark: '✓', tone: 'ok', note: dayOrTime(summary.started_at, now) }
  }
  const open = summary.steps.findIndex((step) => step.status !== 'ok')
  return { mark: '•', tone: 'dim', note: `step ${open + 1} of ${summary.steps.length}` }
}
