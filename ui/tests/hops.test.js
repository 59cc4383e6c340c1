import { describe, it, expect } from 'vitest'
import { isMainHop, urlHost, queryEntries, shortUrl, cookieNote, firstNames, cookieLines, subresourceButtonText } from '../src/services/hops.js'
import { hop, backHop, cookie } from './support/hops.js'

const q60 = 'a'.repeat(60)
const q61 = 'b'.repeat(61)

describe('shortUrl', () => {
  it.each([
    ['no query', 'https://id.example.com/authorize', 'https://id.example.com/authorize'],
    ['a query of 60 is whole', `https://x.test/a?${q60}`, `https://x.test/a?${q60}`],
    ['a query of 61 is cut to 60 and …', `https://x.test/a?${q61}`, `https://x.test/a?${'b'.repeat(60)}…`],
    ['a long query cut, what follows a second "?" dropped', `https://x.test/a?${q61}?tail`, `https://x.test/a?${'b'.repeat(60)}…`],
    ['a short query before a long third part is whole', `https://x.test/a?x=1?${q61}`, `https://x.test/a?x=1?${q61}`],
    ['the query counts up to the second "?" only', `https://x.test/a?${q60}?more`, `https://x.test/a?${q60}?more`],
    ['an empty query', 'https://x.test/a?', 'https://x.test/a?'],
    ['a text that is no URL', `not a url?${q61}`, `not a url?${'b'.repeat(60)}…`],
    ['code units, so a pair across the cut is split', `/p?${'c'.repeat(59)}😀x`, `/p?${'c'.repeat(59)}\ud83d…`],
    ['empty', '', ''],
    ['null', null, ''],
  ])('%s', (_, url, expected) => {
    expect(shortUrl(url)).toBe(expected)
  })
})

describe('cookieNote and firstNames', () => {
  it.each([
    ['reasons win over attributes', cookie('a', { blocked: ['SameSiteLax', 'Secure'], attributes: ['Path=/'] }), '[SameSiteLax, Secure]'],
    ['attributes alone', cookie('a', { attributes: ['Path=/', 'HttpOnly'] }), '(Path=/, HttpOnly)'],
    ['neither', cookie('a'), ''],
    ['lists missing', { name: 'a' }, ''],
  ])('cookieNote: %s', (_, given, expected) => {
    expect(cookieNote(given)).toBe(expected)
  })

  it.each([
    [[], ''],
    [['sid'], 'sid'],
    [['sid', 'csrf'], 'sid, csrf'],
    [['sid', 'csrf', 'lang'], 'sid, csrf +1'],
    [['a', 'b', 'c', 'd', 'e'], 'a, b +3'],
  ])('firstNames of %j', (names, expected) => {
    expect(firstNames(names.map((name) => cookie(name)))).toBe(expected)
  })

  it('lists every cookie with its note, one a line, spaces trimmed', () => {
    expect(cookieLines([cookie('sid', { attributes: ['Path=/'] }), cookie('lang'), cookie('x', { blocked: ['Secure'] })]))
      .toBe('sid (Path=/)\nlang\nx [Secure]')
  })

  it.each([
    [1, false, 'Show 1 subresource (scripts, styles, fonts, images)'],
    [3, false, 'Show 3 subresources (scripts, styles, fonts, images)'],
    [1, true, 'Hide 1 subresource (scripts, styles, fonts, images)'],
    [0, true, 'Hide 0 subresources (scripts, styles, fonts, images)'],
  ])('the subresource button for %i, shown %s', (count, shown, expected) => {
    expect(subresourceButtonText(count, shown)).toBe(expected)
  })
})

describe('isMainHop', () => {
  it.each([
    ['a back-channel exchange of any kind', backHop({ kind: 'keys' }), true],
    ['a back hop with an odd kind', backHop({ kind: 'Script' }), true],
    ['a page load', hop({ kind: 'Document' }), true],
    ['a caught redirect of another type', hop({ kind: 'Other', caught: true }), true],
    ['a script', hop({ kind: 'Script' }), false],
    ['an XHR request', hop({ kind: 'XHR' }), false],
    ['a fetch request', hop({ kind: 'Fetch' }), false],
    ['a type the browser did not give', hop({ kind: 'Other' }), false],
    ['a kind that only looks like a page load', hop({ kind: 'document' }), false],
    ['a lane that is neither', hop({ lane: 'sideways', kind: 'Image' }), false],
    ['no fields at all', {}, false],
  ])('%s', (_, given, expected) => {
    expect(isMainHop(given)).toBe(expected)
  })
})

describe('urlHost and queryEntries', () => {
  it.each([
    ['https://id.example.com/authorize', 'id.example.com'],
    ['https://id.example.com:443/x', 'id.example.com'],
    ['http://127.0.0.1:8080/cb?code=1', '127.0.0.1:8080'],
    ['http://127.0.0.1:80/', '127.0.0.1'],
    ['HTTPS://ID.Example.COM/', 'id.example.com'],
    ['http://[::1]:9000/x', '[::1]:9000'],
    ['http://localhost', 'localhost'],
    ['/relative/path', ''],
    ['not a url', ''],
    ['mailto:someone@example.com', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('urlHost of %j', (url, expected) => {
    expect(urlHost(url)).toBe(expected)
  })

  it.each([
    ['https://x.test/a?b=1&b=2&c=', [['b', '1'], ['b', '2'], ['c', '']]],
    ['https://x.test/a?scope=openid+profile&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb', [['scope', 'openid profile'], ['redirect_uri', 'http://127.0.0.1/cb']]],
    ['https://x.test/a?flag&%zz=%E9', [['flag', ''], ['%zz', '\ufffd']]],
    ['https://x.test/a?x=1#frag=2', [['x', '1']]],
    ['https://x.test/a', []],
    ['https://x.test/a?', []],
    ['/a?b=1', []],
    [null, []],
  ])('queryEntries of %j', (url, expected) => {
    expect(queryEntries(url)).toEqual(expected)
  })
})
