// The run graph's layout: the run's hops in time order, the lanes they are drawn between
// (client, browser, up to three hosts with the provider's first, the program), where each hop's
// arrow starts and ends, and how its row is drawn. Pure functions that never throw: a hop with
// missing or odd fields is placed by the same rules as any other.
import { productInfo } from './product.js'
import { isBackHop, parsedUrl, urlHost } from './hops.js'

// The most host lanes drawn; a run with more hosts gets two and an "Other hosts" lane.
const maxHostLanes = 3

const list = (value) => (Array.isArray(value) ? value : [])
const timeOf = (hop) => (Number.isFinite(hop?.at) ? hop.at : 0)

// Every hop of the run as a TimelineHop {hop, step (1-based), stepTitle, position}, sorted by
// `at`; equal times keep step order, then the order within the step. A hop without a time
// counts as 0, before every timed hop.
export function runTimeline(run) {
  const entries = []
  list(run?.steps).forEach((step, i) => {
    list(step?.hops).forEach((hop, j) => {
      entries.push({ hop, step: i + 1, stepTitle: typeof step?.title === 'string' ? step.title : '', position: j })
    })
  })
  return entries.sort((a, b) => timeOf(a.hop) - timeOf(b.hop) || a.step - b.step || a.position - b.position)
}

// A row's label: the URL's path, with the issuer's path shown as "…" (a plain text prefix), and
// "?…" for a query. The host is left out: the lane names it. A text that is no URL is shown as is.
export function pathLabel(url, issuerPath) {
  const parsed = parsedUrl(url)
  if (!parsed) return typeof url === 'string' ? url : ''
  const path = parsed.pathname
  const prefix = typeof issuerPath === 'string' ? issuerPath : ''
  const label = prefix !== '' && prefix !== '/' && path.startsWith(prefix) ? `…${path.slice(prefix.length)}` : path
  return parsed.search ? `${label}?…` : label
}

// An upstream lane's title: the host's second-to-last label (login.partner.example → partner),
// or the whole host without its port for a one-label host or an IPv4 address. No public
// suffixes are known, so a host under co.uk is titled "co".
export function upstreamTitle(host) {
  const rest = String(host ?? '').replace(/:\d+$/, '')
  const labels = rest.split('.')
  if (labels.length >= 2 && !/^[\d.]+$/.test(rest)) return labels[labels.length - 2]
  return rest
}

// A browser hop whose arrow ends on the client lane: the caught redirect, or a request to the
// redirect URI's host.
export function isClientHop(hop, clientHost) {
  if (isBackHop(hop)) return false
  return hop?.caught === true || (clientHost !== '' && urlHost(hop?.url) === clientHost)
}

// The lanes of the graph for the hops shown: client, browser, the provider, up to two upstream
// hosts (or one and "Other hosts" when there are more than three), and the program.
export function graphLanes(hops, clientHost, providerHost) {
  let hosts = []
  const add = (host) => {
    if (host !== '' && !hosts.includes(host)) hosts.push(host)
  }
  add(providerHost)
  for (const hop of list(hops)) {
    if (!isClientHop(hop, clientHost)) add(urlHost(hop?.url))
  }
  if (hosts.length === 0) hosts = ['']
  const drawn = hosts.length <= maxHostLanes ? hosts : hosts.slice(0, 2)
  const lanes = [
    { kind: 'client', host: clientHost, title: 'Client app', caption: clientHost || 'no redirect URI' },
    { kind: 'browser', host: '', title: 'Browser', caption: '' },
    { kind: 'provider', host: drawn[0], title: 'Provider', caption: drawn[0] },
    ...drawn.slice(1).map((host) => ({ kind: 'upstream', host, title: upstreamTitle(host), caption: host })),
  ]
  if (hosts.length > drawn.length) {
    lanes.push({ kind: 'other', host: '', title: 'Other hosts', caption: `${hosts.length - drawn.length} more` })
  }
  lanes.push({ kind: 'kestrelix', host: '', title: productInfo.name, caption: '' })
  return lanes
}

// A host lane is known by its host, every other lane by its kind.
export function laneKey(lane) {
  return lane?.kind === 'provider' || lane?.kind === 'upstream' ? lane.host : lane?.kind
}

// A share in percent to 2 decimals, without trailing zeros: 50, 66.67, 75.
const roundedShare = (value) => Number(value.toFixed(2))

// Where a hop's arrow starts and ends (HopPlacement {from, to, dotted}): from the browser lane
// (the program's for a back hop) to the client lane, the lane of the hop's host, else "Other
// hosts", else the provider. A browser arrow to an upstream or other lane is dotted over the
// stretch that crosses the lanes before it.
export function placeHop(hop, lanes, clientHost) {
  const index = (test, fallback) => {
    const found = lanes.findIndex(test)
    return found >= 0 ? found : fallback
  }
  const providerLane = index((lane) => lane.kind === 'provider', 0)
  let to
  if (isClientHop(hop, clientHost)) {
    to = index((lane) => lane.kind === 'client', 0)
  } else {
    const host = urlHost(hop?.url)
    to = index((lane) => host !== '' && (lane.kind === 'provider' || lane.kind === 'upstream') && lane.host === host, -1)
    if (to < 0) to = index((lane) => lane.kind === 'other', providerLane)
  }
  const from = isBackHop(hop)
    ? index((lane) => lane.kind === 'kestrelix', lanes.length - 1)
    : index((lane) => lane.kind === 'browser', 0)
  const target = lanes[to]?.kind
  const dotted = !isBackHop(hop) && (target === 'upstream' || target === 'other') && to !== from
    ? roundedShare(((to - 1 - from) / (to - from)) * 100)
    : 0
  return { from, to, dotted }
}

// How a row is drawn (HopArrow): the grid lines its cell spans, which way it points, the line's
// margin (half a lane's width of the cell at each end, so it runs from lane centre to lane
// centre), the target lane's key, and the dotted share as a CSS length.
export function hopArrow(placement, lanes) {
  const lo = Math.min(placement.from, placement.to)
  const hi = Math.max(placement.from, placement.to)
  const spanned = hi - lo + 1
  return {
    columns: `${lo + 1} / ${hi + 2}`,
    pointsRight: placement.to > placement.from,
    inset: 50 / spanned,
    to: laneKey(lanes[placement.to]),
    through: placement.dotted ? `${placement.dotted}%` : null,
  }
}

// What the graph reads of the run's configuration: the client's host (the redirect URI's), the
// provider's (the issuer's, else the authorization endpoint's) and the issuer's path without one
// trailing "/".
export function clientHostOf(config) {
  return urlHost(config?.redirect_uri)
}

export function providerHostOf(config) {
  return urlHost(config?.issuer) || urlHost(config?.authorization_endpoint)
}

export function issuerPathOf(config) {
  const parsed = parsedUrl(config?.issuer)
  return parsed ? parsed.pathname.replace(/\/$/, '') : ''
}
