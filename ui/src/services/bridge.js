// The page's one way to the core: the shell's script message handler "kestrelix", which takes
// {name, args} as JSON text and replies with the JSON text {"ok": answer} or {"err": rejection}.
// invoke resolves with the answer, or rejects with the rejection as the shell sent it: an
// AppError object {code, message}, or a plain text for the shell's own refusals (an argument
// error, an unknown command). Any other failure of the bridge itself rejects with a plain text,
// so that every rejection is one of those two forms. Calls may overlap; none is retried.

function handler() {
  return globalThis.window?.webkit?.messageHandlers?.kestrelix
}

function textOf(failure) {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  return String(failure)
}

export async function invoke(name, args = {}) {
  const bridge = handler()
  if (!bridge) throw 'the command bridge is not available: the page runs outside the Kestrelix window'
  let reply
  try {
    reply = await bridge.postMessage(JSON.stringify({ name, args }))
  } catch (failure) {
    throw `the command bridge failed: ${textOf(failure)}`
  }
  let envelope
  try {
    envelope = JSON.parse(reply)
  } catch {
    throw `the command bridge answered ${name} with text that is not JSON`
  }
  if (envelope !== null && typeof envelope === 'object') {
    if ('ok' in envelope) return envelope.ok
    if ('err' in envelope) throw envelope.err
  }
  throw `the command bridge answered ${name} with neither ok nor err`
}
