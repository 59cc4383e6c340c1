import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import HopList from '../src/components/HopList.vue'
import HopDetail from '../src/components/HopDetail.vue'
import CookieMarks from '../src/components/CookieMarks.vue'
import { keepCookieValues } from '../src/stores/cookies.js'
import { clockTime } from '../src/services/time.js'
import { hop, backHop, cookie } from './support/hops.js'

const AT = 1700000123456

// A step of a sign-in as the browser records it: the page load, two subresources, the login
// post, the caught redirect, then the program's token exchange.
function signInHops() {
  return [
    hop({ url: 'https://id.example.com/authorize?client_id=web&scope=openid+profile', status: 200, cookies_set: [cookie('sid', { attributes: ['Path=/', 'HttpOnly'] })] }),
    hop({ kind: 'Script', url: 'https://id.example.com/app.js', status: 200 }),
    hop({ kind: 'Stylesheet', url: 'https://cdn.example.net/site.css', status: 404 }),
    hop({ method: 'POST', url: 'https://id.example.com/login', status: 302, location: 'http://127.0.0.1:5173/cb?code=abc&state=xyz', body: 'user=a', cookies_sent: [cookie('sid')] }),
    hop({ kind: 'Other', url: 'http://127.0.0.1:5173/cb?code=abc&state=xyz', status: 200, caught: true, location: 'http://never.shown/' }),
    backHop({ status: 400, error: 'invalid_grant: the code was used' }),
  ]
}

const lineParts = (line) => [...line.element.children].map((el) => el.textContent)

describe('HopList', () => {
  let wrapper

  function mountList(hops) {
    wrapper = mount(HopList, { attachTo: document.body, props: { hops } })
    return wrapper
  }
  const lines = () => wrapper.findAll('.hop-line')
  const button = () => wrapper.get('.hop-list > button')
  const openDetails = () => wrapper.findAllComponents(HopDetail).map((detail) => detail.props('hop').url)

  afterEach(() => {
    wrapper?.unmount()
    keepCookieValues.value = false
  })

  it('shows nothing at all for a step without hops', () => {
    mountList([])
    expect(wrapper.element.nodeType).toBe(Node.COMMENT_NODE)
    expect(wrapper.text()).toBe('')
  })

  it('shows the main hops, a line each, with their badges, statuses, notes and tags', () => {
    mountList(signInHops())
    expect(wrapper.findAll('.hop').map((box) => box.classes().join(' '))).toEqual(['hop', 'hop', 'hop caught', 'hop'])
    expect(lines().map(lineParts)).toEqual([
      ['browser', 'GET', 'https://id.example.com/authorize?client_id=web&scope=openid+profile', '200', 'sets 1: sid'],
      ['browser', 'POST', 'https://id.example.com/login', '302', 'sends 1'],
      ['browser', 'GET', 'http://127.0.0.1:5173/cb?code=abc&state=xyz', '200', 'caught: never left the browser'],
      ['token', 'POST', 'https://id.example.com/token', '400', '12 ms'],
    ])
    for (const line of lines()) {
      expect(line.attributes()).toMatchObject({ title: 'Show this request in full', role: 'button', tabindex: '0', 'aria-expanded': 'false' })
      expect(line.get('.badge').exists()).toBe(true)
    }
    expect(lines()[2].get('.tag.source').text()).toBe('caught: never left the browser')
    expect(lines().map((line) => line.get('.status').classes().join(' '))).toEqual(['status', 'status', 'status', 'status bad'])
    expect(lines().map((line) => line.get('.hop-url').attributes('title'))).toEqual(signInHops().filter((_, i) => ![1, 2].includes(i)).map((h) => h.url))
    // The location under a redirect, none under the caught hop although it has one; the error in red.
    expect(wrapper.findAll('.hop-note').map((note) => [note.classes().join(' '), note.text()])).toEqual([
      ['dim hop-note', '→ http://127.0.0.1:5173/cb?code=abc&state=xyz'],
      ['bad hop-note', 'invalid_grant: the code was used'],
    ])
    expect(button().text()).toBe('Show 2 subresources (scripts, styles, fonts, images)')
    expect(button().classes()).toEqual(['icon'])
  })

  it('cuts a long query on its line and under a redirect, and keeps the whole URL as the tooltip', () => {
    const long = `https://id.example.com/authorize?${'q'.repeat(61)}`
    const whole = `https://id.example.com/authorize?${'q'.repeat(60)}`
    mountList([hop({ url: long, status: 302, location: long }), hop({ url: whole, status: null, error: 'net::ERR_ABORTED' })])
    expect(lines().map((line) => line.get('.hop-url').text())).toEqual([`https://id.example.com/authorize?${'q'.repeat(60)}…`, whole])
    expect(lines()[0].get('.hop-url').attributes('title')).toBe(long)
    expect(wrapper.get('.hop-note.dim').text()).toBe(`→ https://id.example.com/authorize?${'q'.repeat(60)}…`)
    // A hop with no answer shows "…", red for its error.
    expect(lines()[1].get('.status').text()).toBe('…')
    expect(lines()[1].get('.status').classes()).toContain('bad')
  })

  it('gives only the button for a step whose hops are all subresources, with the noun in the singular for one', async () => {
    mountList([hop({ kind: 'Image', url: 'https://id.example.com/logo.png' })])
    expect(lines()).toHaveLength(0)
    expect(button().text()).toBe('Show 1 subresource (scripts, styles, fonts, images)')
    await button().trigger('click')
    expect(lines().map(lineParts)).toEqual([['browser', 'GET', 'https://id.example.com/logo.png', '200']])
    expect(button().text()).toBe('Hide 1 subresource (scripts, styles, fonts, images)')
  })

  it('offers no button while every hop is a main hop', () => {
    mountList([backHop(), hop()])
    expect(wrapper.find('button').exists()).toBe(false)
  })

  it('opens one line at a time, closes the open one on its click, and closes it when subresources flip', async () => {
    mountList(signInHops())
    await lines()[0].trigger('click')
    expect(openDetails()).toEqual([signInHops()[0].url])
    expect(lines()[0].attributes('aria-expanded')).toBe('true')
    // The detail sits right under its line, without a step.
    expect(lines()[0].element.nextElementSibling.classList.contains('hop-full')).toBe(true)
    expect(wrapper.getComponent(HopDetail).props()).toEqual({ hop: signInHops()[0], step: null, stepTitle: '' })
    await lines()[3].trigger('click')
    expect(openDetails()).toEqual([signInHops()[5].url])
    await lines()[3].trigger('click')
    expect(openDetails()).toEqual([])
    // The keyboard does what a click does.
    await lines()[1].trigger('keydown', { key: 'Enter' })
    expect(openDetails()).toEqual([signInHops()[3].url])
    await lines()[1].trigger('keydown', { key: ' ' })
    expect(openDetails()).toEqual([])
    await lines()[1].trigger('click')
    await button().trigger('click')
    expect(openDetails()).toEqual([])
    expect(lines()).toHaveLength(6)
    await lines()[2].trigger('click')
    await button().trigger('click')
    expect(openDetails()).toEqual([])
    expect(lines()).toHaveLength(4)
  })

  it('keeps the open line by its place and the subresource display across a new copy of the hops', async () => {
    mountList(signInHops())
    await button().trigger('click')
    await lines()[1].trigger('click')
    const again = signInHops().map((h) => ({ ...h, url: `${h.url}#again` }))
    await wrapper.setProps({ hops: again })
    expect(lines()).toHaveLength(6)
    expect(openDetails()).toEqual([again[1].url])
    expect(button().text()).toBe('Hide 2 subresources (scripts, styles, fonts, images)')
    // Fewer hops than the open place: nothing is open, and nothing breaks.
    await wrapper.setProps({ hops: [again[0]] })
    expect(openDetails()).toEqual([])
    expect(wrapper.find('button').exists()).toBe(false)
    await wrapper.setProps({ hops: again })
    expect(openDetails()).toEqual([again[1].url])
  })

  it('shows texts from the provider as text and survives hops with missing fields', () => {
    mountList([{ lane: 'back', kind: '<b>token</b>', url: '<img src=x onerror=alert(1)>' }, { kind: 'Document' }])
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('b b').exists()).toBe(false)
    expect(lines().map(lineParts)).toEqual([
      ['<b>token</b>', '', '<img src=x onerror=alert(1)>', '…'],
      ['browser', '', '', '…'],
    ])
  })
})

describe('CookieMarks', () => {
  const marks = (fill) => {
    const wrapper = mount(CookieMarks, { props: { hop: hop(fill) } })
    return wrapper.findAll('.tag').map((tag) => [tag.classes().join(' '), tag.text(), tag.attributes('title')])
  }

  it('shows the set, sent and blocked tags in that order, each with its cookies in the tooltip', () => {
    expect(marks({
      cookies_sent: [cookie('sid'), cookie('lang', { attributes: ['Path=/'] }), cookie('csrf')],
      cookies_set: [cookie('sid', { attributes: ['Path=/', 'Secure', 'HttpOnly'] }), cookie('seen')],
      cookies_not_sent: [cookie('old', { blocked: ['SameSiteStrict'], attributes: ['Path=/'] })],
      cookies_refused: [cookie('bad', { blocked: ['InvalidDomain', 'Secure'] }), cookie('x', { blocked: ['Secure'] })],
    })).toEqual([
      ['tag ok', 'sets 2: sid, seen', 'sid (Path=/, Secure, HttpOnly)\nseen'],
      ['tag', 'sends 3', 'sid\nlang (Path=/)\ncsrf'],
      ['tag bad', 'blocked 3: old, bad +1', 'old [SameSiteStrict]\nbad [InvalidDomain, Secure]\nx [Secure]'],
    ])
  })

  it('shows each tag only when its list is not empty', () => {
    expect(marks({ cookies_refused: [cookie('r', { blocked: ['Secure'] })] })).toEqual([['tag bad', 'blocked 1: r', 'r [Secure]']])
    expect(marks({ cookies_sent: [cookie('s')] })).toEqual([['tag', 'sends 1', 's']])
    expect(marks({})).toEqual([])
    expect(mount(CookieMarks, { props: { hop: { lane: 'front' } } }).text()).toBe('')
  })
})

describe('HopDetail', () => {
  let wrapper

  function mountDetail(given, props = {}) {
    wrapper = mount(HopDetail, { props: { hop: given, ...props } })
    return wrapper
  }
  const who = () => wrapper.get('.hop-full > .dim.small').text()
  const sections = () => wrapper.findAll('.pairs').map((section) => [...section.element.children].map((el) => el.textContent))

  afterEach(() => {
    wrapper?.unmount()
    keepCookieValues.value = false
  })

  it.each([
    ['a browser hop in a step', hop({ at: AT }), { step: 2, stepTitle: 'Request authorization' }, `The browser, in step 2 (Request authorization), at ${clockTime(AT)}`],
    ['a back hop with its duration', backHop({ at: AT, ms: 31 }), {}, `Kestrelix, at ${clockTime(AT)}, 31 ms`],
    ['no time when at is 0', backHop({ at: 0, ms: 0 }), { step: 3, stepTitle: 'Exchange code for tokens' }, 'Kestrelix, in step 3 (Exchange code for tokens), 0 ms'],
    ['nothing more when at is missing and ms null', { lane: 'front' }, {}, 'The browser'],
  ])('says who sent it and when: %s', (_, given, props, expected) => {
    mountDetail(given, props)
    expect(who()).toBe(expected)
    expect(wrapper.classes()).toEqual(['hop-full'])
  })

  it('shows the request line, the query, body, request headers and the response, in order', () => {
    mountDetail(hop({
      method: 'POST',
      url: 'https://id.example.com/login?flow=a+b&flow=%3D&x',
      status: 302,
      location: 'http://127.0.0.1/cb?code=1',
      body: 'user=alice&note=line1\nline2',
      request_headers: [['Content-Type', 'application/x-www-form-urlencoded'], ['Cookie', '•••']],
      response_headers: [['Location', 'http://127.0.0.1/cb?code=1'], ['Cache-Control', 'no-store']],
    }))
    expect(wrapper.get('.hop-full > code').text()).toBe('POST https://id.example.com/login')
    expect(sections()).toEqual([
      ['query', 'flow', 'a b', 'flow', '=', 'x', ''],
      ['body', 'user=alice&note=line1\nline2'],
      ['request headers', 'Content-Type', 'application/x-www-form-urlencoded', 'Cookie', '•••'],
      ['response', 'status', '302', 'location', 'http://127.0.0.1/cb?code=1', 'Location', 'http://127.0.0.1/cb?code=1', 'Cache-Control', 'no-store'],
    ])
    const names = wrapper.findAll('.pairs > code.dim')
    expect(names.length).toBe(9)
    expect(wrapper.findAll('.pairs > code:not(.dim)').every((value) => value.classes().includes('wrap'))).toBe(true)
    expect(wrapper.get('.pairs .span').classes()).toEqual(['wrap', 'span'])
  })

  it('shows a hop without answer, a failed one and a caught one', () => {
    mountDetail(hop({ url: 'not a url?a=1', status: null, error: 'net::ERR_CONNECTION_REFUSED' }))
    expect(wrapper.get('.hop-full > code').text()).toBe('GET not a url')
    expect(sections()).toEqual([['response', 'status', 'none', 'error', 'net::ERR_CONNECTION_REFUSED']])
    expect(wrapper.get('.pairs > code.bad').text()).toBe('net::ERR_CONNECTION_REFUSED')
    wrapper.unmount()
    mountDetail(hop({ url: 'http://127.0.0.1/cb', caught: true, status: 200 }))
    expect(sections()).toEqual([['response', 'status', '200 (caught by Kestrelix: the request never left the browser)']])
  })

  function cookieHop() {
    return hop({
      cookies_set: [cookie('sid', { value: 's3cr3t', attributes: ['Path=/', 'HttpOnly'] }), cookie('plain')],
      cookies_sent: [cookie('lang', { value: 'en', attributes: ['Path=/'] })],
      cookies_not_sent: [cookie('old', { blocked: ['SameSiteStrict'], attributes: ['Path=/'] })],
      cookies_refused: [cookie('bad', { blocked: ['InvalidDomain'] })],
    })
  }
  const cookieSection = () => sections().find((section) => section[0].startsWith('cookies'))

  it('lists the cookies set, sent, not sent and refused with their tags and notes, values hidden while not allowed', () => {
    mountDetail(cookieHop())
    expect(cookieSection()).toEqual([
      'cookies: names and attributes. Values are taken only while "Allow showing cookie values" is ticked: tick it, then do the browser step.',
      'set', 'sid (Path=/, HttpOnly)',
      'set', 'plain',
      'sent', 'lang',
      'not sent', 'old [SameSiteStrict]',
      'refused', 'bad [InvalidDomain]',
    ])
    expect(wrapper.findAll('.pairs > .tag').map((tag) => tag.classes().join(' '))).toEqual(['tag ok', 'tag ok', 'tag', 'tag bad', 'tag bad'])
    expect(wrapper.findAll('.pairs span.dim').map((note) => note.text())).toEqual(['(Path=/, HttpOnly)'])
    expect(wrapper.findAll('.pairs span.bad:not(.tag)').map((note) => note.text())).toEqual(['[SameSiteStrict]', '[InvalidDomain]'])
    expect(wrapper.find('.cookie-value').exists()).toBe(false)
  })

  it('follows the cookie-values flag at once: values in the warn colour and the note dropped', async () => {
    mountDetail(cookieHop())
    keepCookieValues.value = true
    await wrapper.vm.$nextTick()
    expect(cookieSection()).toEqual([
      'cookies',
      'set', 'sid=s3cr3t (Path=/, HttpOnly)',
      'set', 'plain',
      'sent', 'lang=en',
      'not sent', 'old [SameSiteStrict]',
      'refused', 'bad [InvalidDomain]',
    ])
    expect(wrapper.findAll('.cookie-value').map((value) => value.text())).toEqual(['s3cr3t', 'en'])
    keepCookieValues.value = false
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.cookie-value').exists()).toBe(false)
  })

  it('says when the values were not taken for this request, and shows no section without cookies', async () => {
    keepCookieValues.value = true
    mountDetail(hop({ cookies_sent: [cookie('sid')], cookies_not_sent: [cookie('x', { value: 'ignored', blocked: ['Secure'] })] }))
    expect(cookieSection()).toEqual([
      'cookies: this request\'s values were not taken: the box was not ticked when the browser made it.',
      'sent', 'sid',
      'not sent', 'x [Secure]',
    ])
    await wrapper.setProps({ hop: hop() })
    expect(cookieSection()).toBeUndefined()
  })

  it('shows odd header lists and markup as text', () => {
    mountDetail({ lane: 'back', method: '<i>GET</i>', url: 'https://x.test/?<b>=1', request_headers: [['X-A', '<script>1</script>'], 'junk'], response_headers: null, body: '<b>hi</b>' })
    expect(wrapper.find('script, i, b').exists()).toBe(false)
    expect(sections()).toEqual([
      ['query', '<b>', '1'],
      ['body', '<b>hi</b>'],
      ['request headers', 'X-A', '<script>1</script>'],
      ['response', 'status', 'none'],
    ])
  })
})
