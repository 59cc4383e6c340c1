// Vue drops what a component emits once it is unmounted. A command's answer is the record as the
// core now holds it, and the frame's copy must take it also when the user left the page before
// the answer came: otherwise the page shown next starts from the older copy, and its next change
// sends that older record back whole over what the core holds.
//
// useLastingEmit(emit), called in a component's setup, gives an emit that works as usual while
// the component is mounted, and afterwards hands the event to the listener its parent gave it.
import { camelize, getCurrentInstance, toHandlerKey } from 'vue'

export function useLastingEmit(emit) {
  const instance = getCurrentInstance()
  return (event, ...args) => {
    if (!instance.isUnmounted) {
      emit(event, ...args)
      return
    }
    const handler = instance.vnode.props?.[toHandlerKey(camelize(event))]
    for (const listener of [handler].flat()) {
      if (typeof listener === 'function') listener(...args)
    }
  }
}
