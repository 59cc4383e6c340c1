import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import RunGraph from '../src/components/RunGraph.vue'
import HopDetail from '../src/components/HopDetail.vue'
import { clockTime } from '../src/services/time.js'
import { keepCookieValues } from '../src/stores/cookies.js'
import { run } from './support/fixtures.js'
import { hop, backHop, cookie } from './support/hops.js'

const T = 1700000000000
const EMPTY = 'No requests yet. Each step you send adds its requests here, in the order they happen.'

function graphRun(steps, config = {}) {
  const base = run('r1', 'p1', 's1')
  return {
    ...base,
    config: {
      ...base.config,
      issuer: 'https://id.test/realms/demo',
      authorization_endpoint: 'https://id.test/realms/demo/auth',
      redirect_uri: 'http://127.0.0.1:5173/cb',
      ...config,
    },
    steps: steps.map(([title, hops]) => ({ key: 'x', title, optional: false, status: 'ok', summary: '', error: null, request: null, response: null, hops, checks: [], finished_at: null })),
  }
}

// An authorization-code run: discovery, the sign-in in the browser with a font and a script,
// the caught redirect, then the token exchange with its key set and userinfo.
function codeRun() {
  return graphRun([
    ['Configure', [backHop({ kind: 'discovery', method: 'GET', url: 'https://id.test/realms/demo/.well-known/openid-configuration', at: T, ms: 9 })]],
    ['Request authorization', [
      hop({ url: 'https://id.test/realms/demo/auth?client_id=web', at: T + 10, status: 200, cookies_set: [cookie('sid')] }),
      hop({ kind: 'Font', url: 'https://fonts.test/a.woff2', at: T + 11 }),
      hop({ kind: 'Script', url: 'https://id.test/realms/demo/app.js', at: T + 12 }),
      hop({ method: 'POST', url: 'https://id.test/realms/demo/login', at: T + 20, status: 302, cookies_sent: [cookie('sid')] }),
      hop({ kind: 'Other', url: 'http://127.0.0.1:5173/cb?code=abc', at: T + 30, caught: true }),
    ]],
    ['Exchange code for tokens', [
      backHop({ url: 'https://id.test/realms/demo/token', at: T + 40, ms: 25 }),
      backHop({ kind: 'keys', method: 'GET', url: 'https://id.test/realms/demo/certs', at: T + 41, ms: 3, status: null, error: 'timed out' }),
    ]],
    ['Request userinfo', [backHop({ kind: 'userinfo', method: 'GET', url: 'https://id.test/realms/demo/userinfo', at: T + 50, ms: 4, status: 401 })]],
  ])
}

describe('RunGraph', () => {
  let wrapper

  function mountGraph(given) {
    wrapper = mount(RunGraph, { props: { run: given } })
    return wrapper
  }
  const lanes = () => wrapper.findAll('.lane').map((lane) => [lane.get('.lane-title').text(), lane.find('.lane-caption').exists() ? lane.get('.lane-caption').text() : null])
  const rows = () => wrapper.findAll('.graph-row')
  const labels = () => wrapper.findAll('.graph-row .label').map((label) => label.text())
  const button = () => wrapper.find('.graph button')
  const openDetails = () => wrapper.findAllComponents(HopDetail).map((detail) => detail.props('hop').url)
  // A tag by its text, after the colour it takes where it has one: "bad=401, 4 ms".
  const tagOf = (tag) => {
    const tone = ['ok', 'warn', 'bad', 'source'].filter((name) => tag.classes(name))
    return tone.length ? `${tone.join(' ')}=${tag.text()}` : tag.text()
  }
  const strokes = [['back', 'dashed'], ['deeper', 'dotted']]
  const row = (i) => {
    const el = rows()[i]
    const line = el.get('.line')
    return {
      columns: el.get('.arrow').element.style.gridColumn,
      to: el.get('.arrow').attributes('data-to'),
      // Solid for the browser, dashed for the program, dotted over a share; the head at its end.
      stroke: strokes.filter(([name]) => line.classes(name)).map(([, stroke]) => stroke).join(' ') || 'solid',
      head: `${line.text()} ${line.classes('right') ? 'right' : 'left'}`,
      inset: [line.element.style.marginLeft, line.element.style.marginRight],
      deeper: line.element.style.getPropertyValue('--deeper'),
      pills: el.findAll('.pills .tag').map(tagOf),
    }
  }

  afterEach(() => {
    wrapper?.unmount()
  })

  it.each([
    ['a run without steps', graphRun([])],
    ['a run whose steps have no hops', graphRun([['Configure', []], ['Request token', []]])],
  ])('shows only the empty text for %s', (_, given) => {
    mountGraph(given)
    expect(wrapper.findAll('section > *').map((el) => el.text())).toEqual([EMPTY])
    expect(wrapper.text()).toBe(EMPTY)
    expect(wrapper.get('p').classes()).toContain('dim')
    expect(wrapper.find('.graph-legend').exists()).toBe(false)
    expect(wrapper.find('.lanes').exists()).toBe(false)
    expect(button().exists()).toBe(false)
  })

  it('draws the lanes, the legend and no row for a run of subresources only, with their button', async () => {
    mountGraph(graphRun([['Request authorization', [hop({ kind: 'Image', url: 'https://cdn.test/a.png' }), hop({ kind: 'Script', url: 'https://cdn.test/b.js' }), hop({ kind: 'XHR', url: 'https://id.test/x' })]]]))
    expect(lanes()).toEqual([['Client app', '127.0.0.1:5173'], ['Browser', null], ['Provider', 'id.test'], ['Kestrelix', null]])
    expect(wrapper.findAll('.graph-legend .tag').map(tagOf)).toEqual(['ok=sets cookies', 'sends cookies', 'bad=cookie blocked'])
    expect(wrapper.findAll('.graph-legend > span').map((el) => el.text()).filter((text) => text)).toEqual([
      'sets cookies', 'sends cookies', 'cookie blocked', 'solid: the browser · dashed: Kestrelix',
    ])
    expect(rows()).toHaveLength(0)
    expect(button().text()).toBe('Show 3 subresources (scripts, styles, fonts, images)')
    expect(wrapper.findAll('button, [role="button"]').map((control) => control.text())).toEqual([button().text()])
    await button().trigger('click')
    expect(lanes().map(([title]) => title)).toEqual(['Client app', 'Browser', 'Provider', 'cdn', 'Kestrelix'])
    expect(labels()).toEqual(['1 GET /a.png', '2 GET /b.js', '3 GET /x'])
    expect(button().text()).toBe('Hide 3 subresources (scripts, styles, fonts, images)')
    wrapper.unmount()
    mountGraph(graphRun([['Request authorization', [hop({ kind: 'Image', url: 'https://cdn.test/a.png' })]]]))
    expect(button().text()).toBe('Show 1 subresource (scripts, styles, fonts, images)')
  })

  it('draws an authorization-code run: browser rows solid, back-channel rows dashed from the program, the caught row to the client', () => {
    mountGraph(codeRun())
    expect(lanes()).toEqual([['Client app', '127.0.0.1:5173'], ['Browser', null], ['Provider', 'id.test'], ['Kestrelix', null]])
    expect(wrapper.findAll('.lane').map((lane) => lane.attributes('data-lane'))).toEqual(['client', 'browser', 'id.test', 'kestrelix'])
    // Headings and rows take one column per lane.
    expect(['.lanes', '.graph-rows'].map((css) => wrapper.get(css).element.style.getPropertyValue('--lanes'))).toEqual(['4', '4'])
    expect(labels()).toEqual([
      '1 GET …/.well-known/openid-configuration',
      '2 GET …/auth?…',
      '3 POST …/login',
      '4 GET /cb?…',
      '5 POST …/token',
      '6 GET …/certs',
      '7 GET …/userinfo',
    ])
    expect(wrapper.findAll('.graph-row .label').map((label) => label.attributes('title'))[3]).toBe('http://127.0.0.1:5173/cb?code=abc')
    expect(row(0)).toEqual({ columns: '3 / 5', to: 'id.test', stroke: 'dashed', head: '◀ left', inset: ['25%', '25%'], deeper: '', pills: ['200, 9 ms'] })
    expect(row(1)).toEqual({ columns: '2 / 4', to: 'id.test', stroke: 'solid', head: '▶ right', inset: ['25%', '25%'], deeper: '', pills: ['200', 'ok=sets 1: sid'] })
    expect(row(2).pills).toEqual(['302', 'sends 1'])
    expect(row(3)).toEqual({ columns: '1 / 3', to: 'client', stroke: 'solid', head: '◀ left', inset: ['25%', '25%'], deeper: '', pills: ['200', 'source=caught, never left the browser'] })
    expect(row(5).pills).toEqual(['bad=failed, 3 ms'])
    expect(row(6).pills).toEqual(['bad=401, 4 ms'])
    // The guides stand at each lane's centre.
    expect(wrapper.findAll('.guide').map((guide) => guide.element.style.left)).toEqual(['12.5%', '37.5%', '62.5%', '87.5%'])
    expect(button().text()).toBe('Show 2 subresources (scripts, styles, fonts, images)')
  })

  it('dots browser rows to upstream hosts, names the dotted style, and tags the hosts of Other hosts', async () => {
    mountGraph(graphRun([['Request authorization', [
      hop({ url: 'https://id.test/auth', at: T }),
      hop({ url: 'https://login.partner.example:8443/sso', at: T + 1, status: null }),
      hop({ url: 'https://mfa.test/check', at: T + 2, status: null, error: 'net::ERR_FAILED' }),
      hop({ url: 'https://intranet/x', at: T + 3 }),
      hop({ url: 'junk', at: T + 4, status: 500 }),
      backHop({ url: 'https://mfa.test/api', at: T + 5, ms: null }),
    ]]], { issuer: '' }))
    expect(lanes()).toEqual([
      ['Client app', '127.0.0.1:5173'], ['Browser', null], ['Provider', 'id.test'], ['partner', 'login.partner.example:8443'], ['Other hosts', '2 more'], ['Kestrelix', null],
    ])
    expect(row(1)).toMatchObject({ columns: '2 / 5', stroke: 'dotted', head: '▶ right', deeper: '50%', pills: ['…'] })
    expect(row(1).inset[0]).toMatch(/^16\.66/)
    expect(row(2)).toMatchObject({ columns: '2 / 6', to: 'other', stroke: 'dotted', head: '▶ right', deeper: '66.67%', pills: ['bad=failed', 'warn=mfa.test'] })
    expect(row(3).pills).toEqual(['200', 'warn=intranet'])
    expect(row(4)).toMatchObject({ to: 'other', pills: ['bad=500'] })
    expect(labels()[4]).toBe('5 GET junk')
    expect(row(5)).toMatchObject({ columns: '5 / 7', to: 'other', stroke: 'dashed', head: '◀ left', deeper: '', pills: ['200', 'warn=mfa.test'] })
    expect(wrapper.get('.graph-legend .dim').text()).toBe('solid: the browser · dashed: Kestrelix · dotted: passing the providers before an upstream one')
  })

  it('does not repeat a caption equal to its title', () => {
    mountGraph(graphRun([['Sign in', [hop({ url: 'https://id.test/a' }), hop({ url: 'http://intranet/b' })]]], { redirect_uri: '' }))
    expect(lanes()).toEqual([['Client app', 'no redirect URI'], ['Browser', null], ['Provider', 'id.test'], ['intranet', null], ['Kestrelix', null]])
    expect(wrapper.get('.lane-caption').attributes('title')).toBe('no redirect URI')
  })

  it('opens a row under itself with its step, closes it on its click, opens one row at a time', async () => {
    mountGraph(codeRun())
    await rows()[2].trigger('click')
    expect(openDetails()).toEqual(['https://id.test/realms/demo/login'])
    expect(rows()[2].classes()).toContain('open')
    expect(rows()[2].attributes('aria-expanded')).toBe('true')
    expect(rows()[2].element.nextElementSibling.classList.contains('hop-full')).toBe(true)
    expect(rows()[2].element.nextElementSibling).toBe(wrapper.getComponent(HopDetail).element)
    expect(wrapper.get('.hop-full > .dim.small').text()).toBe(`The browser, in step 2 (Request authorization), at ${clockTime(T + 20)}`)
    await rows()[4].trigger('click')
    expect(openDetails()).toEqual(['https://id.test/realms/demo/token'])
    expect(wrapper.get('.hop-full > .dim.small').text()).toBe(`Kestrelix, in step 3 (Exchange code for tokens), at ${clockTime(T + 40)}, 25 ms`)
    await rows()[4].trigger('click')
    expect(openDetails()).toEqual([])
    // The open detail follows the cookie-values flag at once, inside the graph too.
    await rows()[1].trigger('click')
    const label = () => wrapper.findAll('.hop-full .pairs > .small').map((l) => l.text()).find((t) => t.startsWith('cookies'))
    expect(label()).toMatch(/^cookies: names and attributes/)
    keepCookieValues.value = true
    await nextTick()
    expect(label()).toBe('cookies: this request\'s values were not taken: the box was not ticked when the browser made it.')
    keepCookieValues.value = false
    await nextTick()
    expect(label()).toMatch(/^cookies: names and attributes/)
    await rows()[1].trigger('click')
    await rows()[0].trigger('keydown', { key: 'Enter' })
    expect(openDetails()).toEqual(['https://id.test/realms/demo/.well-known/openid-configuration'])
    await rows()[0].trigger('keydown', { key: ' ' })
    expect(openDetails()).toEqual([])
  })

  it('counts rows among those shown, closes the open row when subresources flip, and builds the lanes from the rows shown', async () => {
    mountGraph(codeRun())
    await rows()[3].trigger('click')
    await button().trigger('click')
    expect(openDetails()).toEqual([])
    expect(labels()).toEqual([
      '1 GET …/.well-known/openid-configuration',
      '2 GET …/auth?…',
      '3 GET /a.woff2',
      '4 GET …/app.js',
      '5 POST …/login',
      '6 GET /cb?…',
      '7 POST …/token',
      '8 GET …/certs',
      '9 GET …/userinfo',
    ])
    expect(lanes().map(([title]) => title)).toEqual(['Client app', 'Browser', 'Provider', 'fonts', 'Kestrelix'])
    await rows()[5].trigger('click')
    await button().trigger('click')
    expect(openDetails()).toEqual([])
    expect(rows()).toHaveLength(7)
  })

  it('turns a third host lane into Other hosts when the subresources bring a fourth host', async () => {
    mountGraph(graphRun([['Request authorization', [
      hop({ url: 'https://id.test/a', at: T }), hop({ url: 'https://b.test/a', at: T + 1 }), hop({ url: 'https://c.test/a', at: T + 2 }),
      hop({ kind: 'Image', url: 'https://d.test/a.png', at: T + 3 }),
    ]]]))
    expect(lanes().map(([title]) => title)).toEqual(['Client app', 'Browser', 'Provider', 'b', 'c', 'Kestrelix'])
    await button().trigger('click')
    expect(lanes()).toEqual([['Client app', '127.0.0.1:5173'], ['Browser', null], ['Provider', 'id.test'], ['b', 'b.test'], ['Other hosts', '2 more'], ['Kestrelix', null]])
    expect(row(2).pills).toEqual(['200', 'warn=c.test'])
  })

  it('keeps the open row and the subresource display across a new copy of the run, and starts afresh when created again', async () => {
    mountGraph(codeRun())
    await button().trigger('click')
    await rows()[4].trigger('click')
    const again = codeRun()
    again.steps[1].hops[3].url = 'https://id.test/realms/demo/login?again=1'
    await wrapper.setProps({ run: again })
    expect(rows()).toHaveLength(9)
    expect(openDetails()).toEqual(['https://id.test/realms/demo/login?again=1'])
    wrapper.unmount()
    mountGraph(again)
    expect(rows()).toHaveLength(7)
    expect(openDetails()).toEqual([])
    // A copy with fewer rows than the open place leaves nothing open.
    await rows()[6].trigger('click')
    await wrapper.setProps({ run: graphRun([['Configure', [backHop()]]]) })
    expect(openDetails()).toEqual([])
    expect(rows()).toHaveLength(1)
  })

  it('draws odd hops and configurations without throwing, and shows texts as text', async () => {
    const odd = graphRun([
      ['Odd', [
        { lane: 'sideways', kind: 'Document' },
        { kind: 'Document', method: 'GET', url: 'http://[::1]:8080/x', at: 'soon', status: 'teapot' },
        { lane: 'back', kind: '<b>k</b>', method: '<i>GET</i>', url: 'https://x.test/<img src=x onerror=alert(1)>', at: -5, cookies_set: 'none' },
        hop({ url: 'http://nodots/', caught: true }),
      ]],
      ['No hops list'],
    ], { issuer: 'not a url', authorization_endpoint: '', redirect_uri: null })
    odd.steps[1].hops = undefined
    mountGraph(odd)
    expect(wrapper.find('img, i, b b').exists()).toBe(false)
    // Sorted by time, a negative or missing one first: the back hop's host becomes the provider.
    expect(lanes()).toEqual([['Client app', 'no redirect URI'], ['Browser', null], ['Provider', 'x.test'], ['[::1]', '[::1]:8080'], ['Kestrelix', null]])
    expect(labels()).toEqual([
      '1 <i>GET</i> /%3Cimg%20src=x%20onerror=alert(1)%3E',
      '2',
      '3 GET /x',
      '4 GET /',
    ])
    expect(row(0)).toMatchObject({ to: 'x.test', stroke: 'dashed', head: '◀ left', pills: ['…'] })
    expect(row(1)).toMatchObject({ to: 'x.test', stroke: 'solid', head: '▶ right', pills: ['…'] })
    expect(row(2)).toMatchObject({ to: '[::1]:8080', stroke: 'dotted', head: '▶ right', deeper: '50%', pills: ['teapot'] })
    expect(row(3)).toMatchObject({ to: 'client', pills: ['200', 'source=caught, never left the browser'] })
    for (const i of [0, 1, 2, 3]) {
      await rows()[i].trigger('click')
      expect(wrapper.findAllComponents(HopDetail)).toHaveLength(1)
    }
    await wrapper.setProps({ run: { steps: null, config: null } })
    expect(wrapper.text()).toBe(EMPTY)
  })
})
