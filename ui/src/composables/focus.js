// The keyboard focus handed on across the page's drawing: after an action, once the page is drawn
// again; from a removed row, once its list comes back without it; and from a step card to the step
// to do next. services/focus.js takes the focus and gives it.
import { nextTick, watch } from 'vue'
import { takeFocus } from '../services/focus.js'

// Runs an action that disables or redraws the control it was started from, and gives the focus
// back once the action has ended and the page is drawn again: to that control, or to the one that
// target() names when the control is drawn anew.
export async function keepingFocus(action, target = () => undefined) {
  const focus = takeFocus()
  try {
    return await action()
  } finally {
    await nextTick()
    focus.give(target())
  }
}

// For a list whose rows are drawn by position and go once the list that source() reads comes back
// without them. The focus on a removed row's control stays in place, on the row that moved up;
// when it was on the last row, it goes to target(). Call the function given back as a row's
// removal starts.
export function handingOnRemovedRows(source, target) {
  let removing = null
  watch(source, () => {
    const taken = removing
    removing = null
    if (taken?.replaced) taken.give(target())
  }, { flush: 'post' })
  return () => {
    removing = takeFocus()
  }
}

// How a step card tells the run's page what it offers, for a focus handed on to the step to do
// next: its card component exposes settled() (resolves once the card knows whether its action is
// enabled: its prepared request and the browser it opens are known) and action (the button that
// sends the step, when it is drawn). The run's page provides focusNextStep under this key.
export const stepFocusKey = Symbol('step focus')
