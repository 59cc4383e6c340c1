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
// replaced tells whether that control has gone or is disabled, for an action that leaves its
// control standing when it fails, or sometimes when it succeeds.

const focused = () => {
  const element = document.activeElement
  return element && element !== document.body && element !== document.documentElement ? element : null
}

const usable = (element) => element?.isConnected === true && !element.disabled

export function takeFocus() {
  let holder = focused()
  const ringed = holder?.matches(':focus-visible') ?? false
  return {
    get replaced() {
      return holder !== null && !usable(holder)
    },
    give(target = holder) {
      if (holder === null || !usable(target)) return false
      const now = focused()
      if (now !== null && now !== holder && now.isConnected) return false
      target.focus({ focusVisible: ringed })
      if (document.activeElement !== target) return false
      holder = target
      return true
    },
  }
}

// The control that took the focus last and has not given it up yet. The web view reports the
// change of a field left by Tab or a click while the focus is on its way: the document's focus is
// on nothing then, and the field has not had its focusout yet.
let focusedLast = null
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => { focusedLast = event.target }, true)
  document.addEventListener('focusout', (event) => { if (focusedLast === event.target) focusedLast = null }, true)
}

// Starts an action that the change of a field calls for. While the focus is on its way from the
// field, an action that disables the control it goes to would have that control passed over; the
// action then starts once the focus has arrived, so that the control is the one that keepingFocus
// hands it back to.
export function onceFocusArrives(field, action) {
  if (focusedLast === field && focused() !== field) setTimeout(action)
  else return action()
}
