// What the hop list, the hop detail and the run graph work out from a recorded hop: whether it is
// a main hop, its URL's host and query, the URL as a list line shows it, and the cookie notes.
// Pure functions; any odd input (a missing field, a URL that does not parse) gives the empty
// answer instead of throwing, since hops come from whatever the browser reported.

// The longest query, in UTF-16 code units, that a hop line shows uncut.
export const shortQueryLength = 60

// A back-channel hop was sent by the program; every other hop (front, or a lane we do not know)
// by the browser.
export function isBackHop(hop) {
  return hop?.lane === 'back'
}

// Main hops are the program's own exchanges, page loads and the caught redirect; scripts,
// styles, images, XHR and the rest are subresources.
export function isMainHop(hop) {
  return isBackHop(hop) || hop?.kind === 'Document' || hop?.caught === true
}

// The URL as the platform parses it; null for a text that is no absolute URL.
export function parsedUrl(url) {
  if (typeof url !== 'string') return null
  try {
    return new URL(url)
  } catch {
    return null
  }
}

// The host with its port when that is not the scheme's default; empty for a text that is no
// absolute URL.
export function urlHost(url) {
  return parsedUrl(url)?.host ?? ''
}

// The query's pairs in order, duplicates kept, decoded by the form rules ("+" is a space).
export function queryEntries(url) {
  const parsed = parsedUrl(url)
  return parsed ? [...parsed.searchParams] : []
}

// The URL up to its second "?", with the query cut to its first 60 code units and "…" when it
// is longer; a URL with a query of 60 or fewer is shown whole.
export function shortUrl(url) {
  const text = typeof url === 'string' ? url : ''
  const [first, second = ''] = text.split('?', 2)
  if (second.length <= shortQueryLength) return text
  return `${first}?${second.slice(0, shortQueryLength)}…`
}

const list = (value) => (Array.isArray(value) ? value : [])

// A cookie's blocking reasons in brackets, else its attributes in parentheses.
export function cookieNote(cookie) {
  const blocked = list(cookie?.blocked)
  if (blocked.length) return `[${blocked.join(', ')}]`
  const attributes = list(cookie?.attributes)
  if (attributes.length) return `(${attributes.join(', ')})`
  return ''
}

// The first two names of a cookie list, and " +k" for the k more.
export function firstNames(cookies) {
  const all = list(cookies)
  const names = all.slice(0, 2).map((cookie) => cookie?.name ?? '').join(', ')
  return all.length > 2 ? `${names} +${all.length - 2}` : names
}

// One line per cookie: its name and its note.
export function cookieLines(cookies) {
  return list(cookies).map((cookie) => `${cookie?.name ?? ''} ${cookieNote(cookie)}`.trim()).join('\n')
}

// The cookie tags of a hop, each only when its list is not empty: what the answer set, how many
// were sent, and what was blocked (held but not sent, then refused), each with its cookies as
// the tooltip.
export function cookieMarks(hop) {
  const { set, sent, notSent, refused } = hopCookies(hop)
  const blocked = [...notSent, ...refused]
  const marks = []
  if (set.length) marks.push({ tone: 'tag ok', text: `sets ${set.length}: ${firstNames(set)}`, title: cookieLines(set) })
  if (sent.length) marks.push({ tone: 'tag', text: `sends ${sent.length}`, title: cookieLines(sent) })
  if (blocked.length) marks.push({ tone: 'tag bad', text: `blocked ${blocked.length}: ${firstNames(blocked)}`, title: cookieLines(blocked) })
  return marks
}

// "Show 3 subresources (…)" or "Hide 1 subresource (…)": the button under a hop list and the graph.
export function subresourceButtonText(count, shown) {
  return `${shown ? 'Hide' : 'Show'} ${count} subresource${count === 1 ? '' : 's'} (scripts, styles, fonts, images)`
}

// A hop's status in the bad colour: 400 or more, or the hop has an error.
export function isBadHop(hop) {
  return (typeof hop?.status === 'number' && hop.status >= 400) || Boolean(hop?.error)
}

// The hop's cookie lists, each a list whatever the hop holds.
export function hopCookies(hop) {
  return {
    set: list(hop?.cookies_set),
    sent: list(hop?.cookies_sent),
    notSent: list(hop?.cookies_not_sent),
    refused: list(hop?.cookies_refused),
  }
}
