// Hops and cookies as the core records them, with every key, for the hop list's and the run
// graph's tests.

export function hop(fill = {}) {
  return {
    lane: 'front',
    kind: 'Document',
    method: 'GET',
    url: 'https://id.example.com/authorize',
    status: 200,
    location: null,
    body: null,
    caught: false,
    error: null,
    ms: null,
    at: 1700000000000,
    request_headers: [],
    response_headers: [],
    cookies_sent: [],
    cookies_not_sent: [],
    cookies_set: [],
    cookies_refused: [],
    ...fill,
  }
}

export function backHop(fill = {}) {
  return hop({ lane: 'back', kind: 'token', method: 'POST', url: 'https://id.example.com/token', ms: 12, ...fill })
}

export function cookie(name, fill = {}) {
  return { name, attributes: [], blocked: [], value: null, ...fill }
}
