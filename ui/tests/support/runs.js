// Runs with their steps as the core answers them, and compact JWTs, for the run view's tests.
import { run } from './fixtures.js'
import { backHop } from './hops.js'

export function base64url(text) {
  const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : Uint8Array.from(text)
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

export function jwt(header, claims, signature = 'c2ln') {
  return `${base64url(JSON.stringify(header))}.${base64url(JSON.stringify(claims))}.${signature}`
}

export function step(key, fill = {}) {
  return {
    key,
    title: key,
    optional: false,
    status: 'pending',
    summary: '',
    error: null,
    request: null,
    response: null,
    hops: [],
    checks: [],
    finished_at: null,
    ...fill,
  }
}

export function param(name, value, fill = {}) {
  return { name, value, source: null, secret: false, fill: null, ...fill }
}

export function request(fill = {}) {
  return { method: 'POST', url: 'https://op.test/token', headers: [], params: [], ...fill }
}

export const codeSteps = [
  ['configure', 'Configure'],
  ['authorize', 'Request authorization'],
  ['token', 'Exchange code for tokens'],
  ['userinfo', 'Request userinfo'],
  ['refresh', 'Refresh tokens', true],
  ['logout', 'Log out', true],
]

// An authorization-code run whose steps have the statuses given, in order.
export function codeRun(id, statuses = [], fill = {}) {
  const steps = codeSteps.map(([key, title, optional], i) => step(key, { title, optional: optional === true, status: statuses[i] ?? 'pending' }))
  return run(id, 'p1', 's1', { steps, ...fill })
}

// A token request to the test provider as the core records it on the back channel.
export function hop(fill = {}) {
  return backHop({ url: 'https://op.test/token', ...fill })
}

// A clipboard that records what was written, or refuses every write.
export function installClipboard({ refuse = false } = {}) {
  const written = []
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: (text) => {
        if (refuse) return Promise.reject(new Error('Write permission denied.'))
        written.push(text)
        return Promise.resolve()
      },
    },
  })
  return written
}
