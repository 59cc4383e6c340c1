// How a step card hands on what the core answered: to the frame's store, which shows a run only
// while it is still the selection and otherwise refreshes the run's setup in the tree. A card that
// was removed before its answer came (the user left the run) does nothing more with the answer
// itself: no refresh, no banner; the answer still reaches the store, so that the tree's row of the
// run follows what the core recorded.
import { onUnmounted, ref, watch } from 'vue'
import { useWorkspace } from './workspace.js'
import { commands } from '../services/commands.js'
import { errorText } from '../services/errors.js'
import { deepCopy } from '../services/records.js'
import { readyRequest, requestHint } from '../services/requests.js'

export function useCardAnswers() {
  const workspace = useWorkspace()
  let gone = false
  onUnmounted(() => {
    gone = true
  })
  return {
    // The card is no longer on the page.
    get gone() {
      return gone
    },
    // A run answered by the core, or undefined for a failed action: nothing to hand on then.
    take(run) {
      if (run !== undefined) workspace.takeRun(run)
    },
    // A project answered by the core.
    takeProject(project) {
      workspace.replaceProject(project)
    },
  }
}

// What a sending card's step would send now, asked of the core when the card is made, after each
// send and whenever the run's configuration, values, options or artifacts change (a new copy of
// the run counts). Nothing is asked for a run read back from disk or while the user edits the
// request; an answer that comes while the user edits is dropped, so it cannot replace the edits.
// Overlapping answers are not ordered: the last to arrive wins. It also holds whether the user
// edits the request, and what a send then hands the core; settled() resolves once no question is
// pending, when the card shows what it offers.
export function usePreparedRequest(props, answers) {
  const prepared = ref(null)
  const hint = ref(null)
  const editing = ref(false)
  let pending = 0
  let waiting = []

  async function ask() {
    let answer
    try {
      answer = await commands.stepRequest(props.run.id, props.step.key)
    } catch (failure) {
      if (answers.gone || editing.value) return
      prepared.value = null
      hint.value = errorText(failure)
      return
    }
    if (answers.gone || editing.value) return
    prepared.value = readyRequest(answer)
    hint.value = requestHint(answer)
  }

  async function refresh() {
    if (props.run.live === false || editing.value) return
    pending += 1
    try {
      await ask()
    } finally {
      pending -= 1
      if (pending === 0) {
        const settledNow = waiting
        waiting = []
        for (const resolve of settledNow) resolve()
      }
    }
  }

  function settled() {
    return pending === 0 ? Promise.resolve() : new Promise((resolve) => waiting.push(resolve))
  }

  // Editing starts from the request as prepared; discarding the edits asks the core again.
  function toggleEditing() {
    if (editing.value) {
      editing.value = false
      refresh()
    } else {
      editing.value = true
    }
  }

  // What a send hands the core: a copy of the edited request, or null while the user does not
  // edit, so that the core sends what it prepares.
  function editedRequest() {
    return editing.value && prepared.value ? deepCopy(prepared.value) : null
  }

  watch(() => [props.run.config, props.run.values, props.run.options, props.run.artifacts], refresh, { deep: true })
  refresh()
  return { prepared, hint, editing, refresh, settled, toggleEditing, editedRequest }
}
