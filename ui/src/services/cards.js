// How a step card hands up what the core answered. A card's answer goes to the frame, which
// shows it only while its run is still the selection and otherwise refreshes the run's setup in
// the tree. A card that was removed before its answer came (the user left the run) does nothing
// more with the answer itself: no refresh, no banner; the answer still reaches the frame, so that
// the tree's row of the run follows what the core recorded.
import { getCurrentInstance, ref, watch } from 'vue'
import { useLastingEmit } from './emits.js'
import { commands } from './commands.js'
import { errorText } from './errors.js'
import { readyRequest, requestHint } from './requests.js'

export function useCardAnswers(emit) {
  const instance = getCurrentInstance()
  const lasting = useLastingEmit(emit)
  return {
    // The card is no longer on the page.
    get gone() {
      return instance.isUnmounted
    },
    // A run answered by the core, or undefined for a failed action: nothing to hand up then.
    take(run) {
      if (run !== undefined) lasting('run', run)
    },
    emit: lasting,
  }
}

// What a sending card's step would send now, asked of the core when the card is made, after each
// send and whenever the run's configuration, values, options or artifacts change (a new copy of
// the run counts). Nothing is asked for a run read back from disk or while the user edits the
// request; an answer that comes while the user edits is dropped, so it cannot replace the edits.
// Overlapping answers are not ordered: the last to arrive wins.
export function usePreparedRequest(props, answers, editing) {
  const prepared = ref(null)
  const hint = ref(null)

  async function refresh() {
    if (props.run.live === false || editing.value) return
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

  watch(() => [props.run.config, props.run.values, props.run.options, props.run.artifacts], refresh, { deep: true })
  refresh()
  return { prepared, hint, refresh }
}
