// Drafts that follow a record, and per-control busy state.
import { reactive, watch } from 'vue'
import { errorText } from '../services/errors.js'
import { deepCopy } from '../services/records.js'

// A draft follows the record that source() reads: it is a fresh copy whenever the record changes
// at any depth. change(patch) merges the patch over the draft one level deep, keeps the result
// and gives a copy of the whole record to send. Two changes made before an answer therefore both
// travel, and a change that failed travels again with the next until the record changes.
export function draftOf(source) {
  let draft = deepCopy(source())
  watch(source, (record) => {
    draft = deepCopy(record)
  }, { deep: true, flush: 'sync' })
  return {
    get draft() {
      return draft
    },
    change(patch) {
      draft = { ...draft, ...deepCopy(patch) }
      return deepCopy(draft)
    },
  }
}

// One per control or card that calls the core: run(action) clears the error, marks busy, and
// gives the action's result, or undefined with the failure's text in error. A second run is
// not refused; callers that must not overlap disable their controls while busy.
export function busyRunner() {
  const runner = reactive({
    error: null,
    busy: false,
    async run(action) {
      runner.error = null
      runner.busy = true
      try {
        return await action()
      } catch (failure) {
        runner.error = errorText(failure)
        return undefined
      } finally {
        runner.busy = false
      }
    },
  })
  return runner
}
