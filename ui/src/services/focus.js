// The keyboard focus, handed on when an action replaces or disables the control that has it.
//
// takeFocus() is called as the action starts. It remembers the control the focus is on, and
// whether that control shows its focus ring (a keyboard user's focus does; a click's does not).
// When the control's place is taken, give(target) moves the focus to the target, with the ring
// when the control had it. It does so only while the focus is lost: still on the control (a
// disabled control may keep it for a while), on the body, or on an element gone from the page.
// A focus that the user moved elsewhere meanwhile stays where it is, and a target that is gone
// or disabled gets nothing. Once given, the target is the control the focus is on, so that a
// later give follows on from it; give() without a target gives the focus back to that control.
import { nextTick } from 'vue'

const focused = () => {
  const element = document.activeElement
  return element && element !== document.body && element !== document.documentElement ? element : null
}

export function takeFocus() {
  let holder = focused()
  const ringed = holder?.matches(':focus-visible') ?? false
  return {
    give(target = holder) {
      if (holder === null || !target?.isConnected || target.disabled) return false
      const now = focused()
      if (now !== null && now !== holder && now.isConnected) return false
      target.focus({ focusVisible: ringed })
      if (document.activeElement !== target) return false
      holder = target
      return true
    },
  }
}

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

// How a step card tells the run's page what it offers, for a focus handed on to the step to do
// next: its card component exposes settled() (resolves once the card knows whether its action is
// enabled: its prepared request and the browser it opens are known) and action (the button that
// sends the step, when it is drawn). The run's page provides focusNextStep under this key.
export const stepFocusKey = Symbol('step focus')
