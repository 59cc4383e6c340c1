import { describe, it, expect } from 'vitest'
import {
  runTimeline, pathLabel, upstreamTitle, isClientHop, graphLanes, placeHop, hopArrow, laneKey,
  clientHostOf, providerHostOf, issuerPathOf,
} from '../src/services/graph.js'
import { hop, backHop } from './support/hops.js'

const client = (host) => ({ kind: 'client', host, title: 'Client app', caption: host || 'no redirect URI' })
const browser = { kind: 'browser', host: '', title: 'Browser', caption: '' }
const provider = (host) => ({ kind: 'provider', host, title: 'Provider', caption: host })
const upstream = (host, title) => ({ kind: 'upstream', host, title, caption: host })
const other = (k) => ({ kind: 'other', host: '', title: 'Other hosts', caption: `${k} more` })
const kestrelix = { kind: 'kestrelix', host: '', title: 'Kestrelix', caption: '' }

const CLIENT = '127.0.0.1:5173'
const to = (host, fill = {}) => hop({ url: `https://${host}/x`, ...fill })

describe('runTimeline', () => {
  it('places every hop with its step and position, by time, ties by step then position, no time first', () => {
    const a = hop({ at: 30 }), b = hop({ at: 10 }), c = hop({ at: 10 }), d = hop({ at: 0 }), e = hop({ at: undefined }), f = hop({ at: 10 })
    const run = { steps: [
      { title: 'Configure', hops: [a] },
      { title: 'Request authorization', hops: [c, b] },
      { title: 'Empty', hops: [] },
      { title: 'Exchange code for tokens', hops: [f, d, e] },
    ] }
    expect(runTimeline(run)).toEqual([
      { hop: d, step: 4, stepTitle: 'Exchange code for tokens', position: 1 },
      { hop: e, step: 4, stepTitle: 'Exchange code for tokens', position: 2 },
      { hop: c, step: 2, stepTitle: 'Request authorization', position: 0 },
      { hop: b, step: 2, stepTitle: 'Request authorization', position: 1 },
      { hop: f, step: 4, stepTitle: 'Exchange code for tokens', position: 0 },
      { hop: a, step: 1, stepTitle: 'Configure', position: 0 },
    ])
  })

  it.each([
    ['no steps', { steps: [] }, []],
    ['steps missing', {}, []],
    ['a step without a hops list or title', { steps: [{ key: 'configure' }, { hops: [{ at: 'soon' }] }] }, [{ hop: { at: 'soon' }, step: 2, stepTitle: '', position: 0 }]],
    ['no run', null, []],
  ])('gives what it can for %s', (_, run, expected) => {
    expect(runTimeline(run)).toEqual(expected)
  })
})

describe('pathLabel', () => {
  it.each([
    ['https://id.test/realms/demo/protocol/token', '/realms/demo', '…/protocol/token'],
    ['https://id.test/realms/demo2/x', '/realms/demo', '…2/x'],
    ['https://id.test/realms/demo', '/realms/demo', '…'],
    ['https://id.test/realms/demo/auth?client_id=a', '/realms/demo', '…/auth?…'],
    ['https://other.test/realms/demo/x', '/realms/demo', '…/x'],
    ['https://id.test/realm/x', '/realms/demo', '/realm/x'],
    ['https://id.test/token', '', '/token'],
    ['https://id.test/token', '/', '/token'],
    ['https://id.test/a?', '', '/a'],
    ['https://id.test', '', '/'],
    ['https://id.test/a#b?c', '', '/a'],
    ['not a url?x=1', '/x', 'not a url?x=1'],
    ['', '', ''],
    [null, '', ''],
  ])('%j with issuer path %j', (url, issuerPath, expected) => {
    expect(pathLabel(url, issuerPath)).toBe(expected)
  })
})

describe('upstreamTitle', () => {
  it.each([
    ['login.partner.example', 'partner'],
    ['partner.example:8443', 'partner'],
    ['id.example.co.uk', 'co'],
    ['127.0.0.1:9000', '127.0.0.1'],
    ['10.0.0.1', '10.0.0.1'],
    ['localhost:3000', 'localhost'],
    ['intranet', 'intranet'],
    ['[::1]:8080', '[::1]'],
    ['[2001:db8::1]', '[2001:db8::1]'],
    ['', ''],
  ])('%j is titled %j', (host, expected) => {
    expect(upstreamTitle(host)).toBe(expected)
  })
})

describe('isClientHop', () => {
  it.each([
    ['a caught browser hop, no redirect URI', hop({ caught: true, url: 'http://elsewhere/cb' }), '', true],
    ['a browser hop to the client host', to(CLIENT), CLIENT, true],
    ['the same host on another port', hop({ url: 'http://127.0.0.1:5174/' }), CLIENT, false],
    ['a browser hop to the provider', to('id.test'), CLIENT, false],
    ['a back hop to the client host', backHop({ url: `http://${CLIENT}/cb` }), CLIENT, false],
    ['a back hop marked caught', backHop({ caught: true }), CLIENT, false],
    ['a hop of an unknown lane to the client host', hop({ lane: 'sideways', url: `http://${CLIENT}/` }), CLIENT, true],
    ['a URL that does not parse, no redirect URI', hop({ url: 'nonsense' }), '', false],
  ])('%s', (_, given, clientHost, expected) => {
    expect(isClientHop(given, clientHost)).toBe(expected)
  })
})

describe('graphLanes', () => {
  it.each([
    ['no hops, no provider host', [], '', '', [client(''), browser, provider(''), kestrelix]],
    ['no hops', [], CLIENT, 'id.test', [client(CLIENT), browser, provider('id.test'), kestrelix]],
    ['no provider host: the first host a hop went to', [to(CLIENT), to('a.test'), backHop({ url: 'https://b.test/t' })], CLIENT, '',
      [client(CLIENT), browser, provider('a.test'), upstream('b.test', 'b'), kestrelix]],
    ['the provider first, client hops and repeats and hosts that do not parse left out',
      [to('up.partner.example'), to(CLIENT), to('id.test'), hop({ url: 'junk' }), to('up.partner.example'), hop({ caught: true, url: 'https://caught.test/' })], CLIENT, 'id.test',
      [client(CLIENT), browser, provider('id.test'), upstream('up.partner.example', 'partner'), kestrelix]],
    ['three hosts, drawn all', [to('b.test'), to('c.test:8443')], CLIENT, 'id.test',
      [client(CLIENT), browser, provider('id.test'), upstream('b.test', 'b'), upstream('c.test:8443', 'c'), kestrelix]],
    ['four hosts: two drawn and Other hosts', [to('b.test'), to('c.test'), to('d.test')], CLIENT, 'id.test',
      [client(CLIENT), browser, provider('id.test'), upstream('b.test', 'b'), other(2), kestrelix]],
    ['five hosts', [to('b.test'), to('c.test'), to('d.test'), backHop({ url: 'https://e.test/' })], CLIENT, 'id.test',
      [client(CLIENT), browser, provider('id.test'), upstream('b.test', 'b'), other(3), kestrelix]],
    ['hosts compare with their ports', [to('id.test:8443')], '', 'id.test',
      [client(''), browser, provider('id.test'), upstream('id.test:8443', 'id'), kestrelix]],
  ])('%s', (_, hops, clientHost, providerHost, expected) => {
    expect(graphLanes(hops, clientHost, providerHost)).toEqual(expected)
  })

  // A run that goes to `count` hosts, the provider's first, then the others in turn from the
  // browser and the program, across two steps; a caught redirect and a hop to the client add none.
  function runToHosts(count) {
    const hosts = ['id.test', ...Array.from({ length: count - 1 }, (_, i) => `h${i + 1}.test`)]
    const hops = hosts.map((host, i) => (i % 2 ? backHop : hop)({ url: `https://${host}/x`, at: 1000 + i }))
    const run = {
      config: { redirect_uri: `http://${CLIENT}/cb`, issuer: 'https://id.test/' },
      steps: [
        { title: 'Request authorization', hops: [...hops.filter((_, i) => i % 2 === 0), to(CLIENT, { at: 900 }), hop({ caught: true, url: `http://${CLIENT}/cb`, at: 2000 })] },
        { title: 'Exchange code for tokens', hops: hops.filter((_, i) => i % 2 === 1) },
      ],
    }
    return { hosts, run }
  }

  it.each([1, 2, 3, 4, 5, 6])('draws a run with %i hosts on one to three host lanes, the provider first, the rest counted under Other hosts', (count) => {
    const { hosts, run } = runToHosts(count)
    const lanes = graphLanes(runTimeline(run).map((entry) => entry.hop), clientHostOf(run.config), providerHostOf(run.config))
    expect(lanes.map((lane) => lane.kind).slice(0, 2)).toEqual(['client', 'browser'])
    expect(lanes.at(-1).kind).toBe('kestrelix')
    const hostLanes = lanes.slice(2, -1)
    expect(hostLanes).toHaveLength(Math.min(count, 3))
    const drawn = hostLanes.filter((lane) => lane.kind !== 'other').map((lane) => lane.host)
    expect(drawn).toEqual(hosts.slice(0, drawn.length))
    const others = hostLanes.filter((lane) => lane.kind === 'other')
    expect(others).toEqual(count > 3 ? [other(count - drawn.length)] : [])
  })
})

describe('placeHop and hopArrow', () => {
  const threeHosts = graphLanes([to('b.test'), to('c.test')], CLIENT, 'id.test')
  const fourHosts = graphLanes([to('b.test'), to('c.test'), to('d.test')], CLIENT, 'id.test')
  const noOther = graphLanes([to('b.test')], '', 'id.test')

  it.each([
    ['a browser hop to the client', to(CLIENT), fourHosts, { from: 1, to: 0, dotted: 0 }],
    ['a caught hop', hop({ caught: true, url: 'https://id.test/cb' }), fourHosts, { from: 1, to: 0, dotted: 0 }],
    ['a browser hop to the provider', to('id.test'), fourHosts, { from: 1, to: 2, dotted: 0 }],
    ['a browser hop to the first upstream lane', to('b.test'), fourHosts, { from: 1, to: 3, dotted: 50 }],
    ['a browser hop to Other hosts', to('d.test'), fourHosts, { from: 1, to: 4, dotted: 66.67 }],
    ['a browser hop to the second upstream lane', to('c.test'), threeHosts, { from: 1, to: 4, dotted: 66.67 }],
    ['a back hop to the provider', backHop({ url: 'https://id.test/token' }), fourHosts, { from: 5, to: 2, dotted: 0 }],
    ['a back hop to an upstream lane', backHop({ url: 'https://b.test/token' }), fourHosts, { from: 5, to: 3, dotted: 0 }],
    ['a back hop to Other hosts', backHop({ url: 'https://c.test/token' }), fourHosts, { from: 5, to: 4, dotted: 0 }],
    ['a back hop to the client host', backHop({ url: `http://${CLIENT}/` }), fourHosts, { from: 5, to: 4, dotted: 0 }],
    ['a hop of an unknown lane starts on the browser lane', hop({ lane: 'sideways', url: 'https://id.test/' }), fourHosts, { from: 1, to: 2, dotted: 0 }],
    ['a URL that does not parse goes to Other hosts', hop({ url: 'junk' }), fourHosts, { from: 1, to: 4, dotted: 66.67 }],
    ['a URL that does not parse, no Other hosts: the provider', backHop({ url: undefined }), noOther, { from: 4, to: 2, dotted: 0 }],
    ['a host with no lane, no Other hosts: the provider', to('unknown.test'), noOther, { from: 1, to: 2, dotted: 0 }],
  ])('%s', (_, given, lanes, expected) => {
    expect(placeHop(given, lanes, lanes[0].host)).toEqual(expected)
  })

  it.each([
    [5, 75],
    [7, 83.33],
    [4, 66.67],
  ])('rounds the dotted share to two decimals without trailing zeros: to lane %i gives %s', (index, share) => {
    const lanes = [client(''), browser, provider('id.test'), ...Array.from({ length: index - 2 }, (_, i) => upstream(`u${i}.test`, 'u'))]
    const placement = placeHop(to(`u${index - 3}.test`), lanes, '')
    expect(placement).toEqual({ from: 1, to: index, dotted: share })
    expect(hopArrow(placement, lanes).through).toBe(`${share}%`)
  })

  it.each([
    ['left to the client', { from: 1, to: 0, dotted: 0 }, { columns: '1 / 3', pointsRight: false, inset: 25, to: 'client', through: null }],
    ['right to an upstream lane, dotted', { from: 1, to: 3, dotted: 50 }, { columns: '2 / 5', pointsRight: true, inset: 50 / 3, to: 'b.test', through: '50%' }],
    ['right to Other hosts', { from: 1, to: 4, dotted: 66.67 }, { columns: '2 / 6', pointsRight: true, inset: 12.5, to: 'other', through: '66.67%' }],
    ['left from the program to the provider', { from: 5, to: 2, dotted: 0 }, { columns: '3 / 7', pointsRight: false, inset: 12.5, to: 'id.test', through: null }],
  ])('hopArrow: %s', (_, placement, expected) => {
    expect(hopArrow(placement, fourHosts)).toEqual(expected)
  })

  it.each([
    [client(CLIENT), 'client'],
    [browser, 'browser'],
    [provider('id.test'), 'id.test'],
    [provider(''), ''],
    [upstream('b.test:8443', 'b'), 'b.test:8443'],
    [other(2), 'other'],
    [kestrelix, 'kestrelix'],
  ])('laneKey of %j', (lane, expected) => {
    expect(laneKey(lane)).toBe(expected)
  })
})

describe('what the graph reads of the configuration', () => {
  it.each([
    ['all set', { redirect_uri: 'http://127.0.0.1:5173/cb', issuer: 'https://id.test/realms/demo/', authorization_endpoint: 'https://login.test/auth' }, [CLIENT, 'id.test', '/realms/demo']],
    ['one trailing slash only', { issuer: 'https://id.test//' }, ['', 'id.test', '/']],
    ['an issuer without a path', { issuer: 'https://id.test:8443' }, ['', 'id.test:8443', '']],
    ['no issuer: the authorization endpoint\'s host', { redirect_uri: '', issuer: '', authorization_endpoint: 'https://login.test/auth' }, ['', 'login.test', '']],
    ['an issuer that does not parse', { issuer: 'id.test/realms', authorization_endpoint: 'https://login.test/auth' }, ['', 'login.test', '']],
    ['a redirect URI that does not parse', { redirect_uri: 'cb', issuer: '', authorization_endpoint: '' }, ['', '', '']],
    ['no config', undefined, ['', '', '']],
  ])('%s', (_, config, expected) => {
    expect([clientHostOf(config), providerHostOf(config), issuerPathOf(config)]).toEqual(expected)
  })
})
