// The workflow catalogue as list_workflows answered it, loaded once at start. Until then every
// question answers as for a workflow that is not there.
import { shallowRef } from 'vue'
import { commands } from '../services/commands.js'

export const workflowCatalogue = shallowRef([])

export async function loadWorkflows() {
  workflowCatalogue.value = await commands.listWorkflows()
}

export function findWorkflow(id) {
  return workflowCatalogue.value.find((workflow) => workflow.id === id)
}

export function workflowLabel(id) {
  return findWorkflow(id)?.label ?? id
}

export function stepKindOf(workflowId, stepKey) {
  return findWorkflow(workflowId)?.steps.find((step) => step.key === stepKey)?.kind
}

export function workflowHas(workflowId, settingKey) {
  return findWorkflow(workflowId)?.settings.includes(settingKey) ?? false
}

export function workflowNotes(ids) {
  return ids.map((id) => findWorkflow(id)?.note ?? id).join(' · ')
}
