// A stand-in for the shell's message handler "kestrelix", installed where the real one lives.
// It speaks the shell's envelope: it reads {name, args} as JSON text and replies with the JSON
// text {"ok": answer} or {"err": rejection}. A handler answers by returning a value (or a promise
// of one), refuses with an AppError by throwing appError(code, message), and with the shell's own
// plain text by throwing a string. A command without a handler is refused as the shell refuses
// a name it does not know.
export class AppErrorValue {
  constructor(code, message) {
    this.code = code
    this.message = message
  }
}

export function appError(code, message) {
  return new AppErrorValue(code, message)
}

// A promise whose answer the test gives later, to hold a command pending.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

export function installFakeBridge(handlers = {}) {
  const calls = []
  const table = { ...handlers }
  const kestrelix = {
    async postMessage(text) {
      const { name, args } = JSON.parse(text)
      calls.push({ name, args })
      const handle = table[name]
      if (!handle) return JSON.stringify({ err: `unknown command ${name}` })
      try {
        const answer = await handle(args, calls.length)
        return JSON.stringify({ ok: answer === undefined ? null : answer })
      } catch (failure) {
        if (failure instanceof AppErrorValue) {
          return JSON.stringify({ err: { code: failure.code, message: failure.message } })
        }
        if (typeof failure === 'string') return JSON.stringify({ err: failure })
        throw failure
      }
    },
  }
  window.webkit = { messageHandlers: { kestrelix } }
  return {
    calls,
    handlers: table,
    on(name, handle) {
      table[name] = handle
    },
    names() {
      return calls.map((call) => call.name)
    },
    uninstall() {
      delete window.webkit
    },
  }
}
