import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import SecretText from '../src/components/SecretText.vue'
import TokenPanel from '../src/components/TokenPanel.vue'
import { claimTime, relativeTime } from '../src/services/time.js'
import { jwt, installClipboard } from './support/runs.js'

describe('SecretText', () => {
  let wrapper
  afterEach(() => {
    wrapper?.unmount()
    vi.useRealTimers()
  })

  const value = 'eyJhbGciOiJSUzI1NiJ9.payload.signature'
  const buttons = () => wrapper.findAll('button').map((b) => b.text())

  it('masks the value until Show, and shows it whole until Hide', async () => {
    wrapper = mount(SecretText, { props: { value } })
    expect(wrapper.get('.mono').text()).toBe('eyJhbGci ••••••• ture')
    expect(buttons()).toEqual(['Show', 'Copy'])
    await wrapper.findAll('button')[0].trigger('click')
    expect(wrapper.get('.mono').text()).toBe(value)
    expect(buttons()).toEqual(['Hide', 'Copy'])
    await wrapper.setProps({ value: 'x'.repeat(30) })
    expect(wrapper.get('.mono').text()).toBe('x'.repeat(30))
  })

  it('says a value the core did not keep is not kept on disk, and offers nothing', () => {
    wrapper = mount(SecretText, { props: { value: '•••' } })
    expect(wrapper.text()).toBe('not kept on disk')
    expect(wrapper.classes()).toEqual(['dim'])
    expect(wrapper.findAll('button')).toEqual([])
  })

  it('copies the whole value, never the mask, and reads Copied for 1,200 ms', async () => {
    vi.useFakeTimers()
    const written = installClipboard()
    wrapper = mount(SecretText, { props: { value } })
    await wrapper.findAll('button')[1].trigger('click')
    await flushPromises()
    expect(written).toEqual([value])
    expect(buttons()).toEqual(['Show', 'Copied'])
    await vi.advanceTimersByTimeAsync(1199)
    expect(buttons()).toEqual(['Show', 'Copied'])
    await vi.advanceTimersByTimeAsync(1)
    expect(buttons()).toEqual(['Show', 'Copy'])
  })

  it('shows nothing when the clipboard refuses', async () => {
    installClipboard({ refuse: true })
    wrapper = mount(SecretText, { props: { value } })
    await wrapper.findAll('button')[1].trigger('click')
    await flushPromises()
    expect(buttons()).toEqual(['Show', 'Copy'])
    expect(wrapper.text()).not.toContain('denied')
  })
})

describe('TokenPanel', () => {
  const now = Date.UTC(2026, 0, 15, 12, 0, 0)
  const nowS = now / 1000
  let wrapper

  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(now)
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.useRealTimers()
  })

  const idChecks = [
    { name: 'ID token signature', status: 'pass', detail: 'RS256 with the key k1' },
    { name: 'iss is the issuer', status: 'pass', detail: '' },
    { name: 'aud contains the client', status: 'warn', detail: '' },
    { name: 'nonce matches', status: 'fail', detail: '' },
    { name: 'nonce matches', status: 'pass', detail: '' },
  ]
  const claims = { iss: 'https://op.test', aud: 'app', exp: nowS + 90, iat: nowS - 10, nonce: 'n', azp: 'app', amr: ['pwd'] }
  const headerTags = () => wrapper.get('.token-header').findAll('.tag').map((t) => [t.text(), t.classes().filter((c) => c !== 'tag')])
  const rows = (label) => {
    const list = wrapper.findAll('.pairs').find((p) => p.element.firstElementChild.textContent === label)
    if (!list) return null
    const cells = [...list.element.children].slice(1)
    const out = []
    for (let i = 0; i < cells.length; i += 2) out.push([cells[i].textContent, cells[i + 1].textContent])
    return out
  }

  function mountPanel(props) {
    wrapper = mount(TokenPanel, { props: { name: 'id_token', ...props } })
    return wrapper
  }

  it('shows a decoded ID token: its tags, header and claims with their times and verdicts', () => {
    mountPanel({ token: jwt({ alg: 'RS256', kid: 'k1', typ: 'JWT' }, claims), checks: idChecks, startOpen: true })
    expect(wrapper.get('.token-name').text()).toBe('id_token')
    expect(headerTags()).toEqual([['JWT, RS256', []], ['signature valid', ['ok']], ['expires in 1 min 30 s', []]])
    expect(rows('header')).toEqual([['alg', 'RS256'], ['kid', 'k1'], ['typ', 'JWT']])
    expect(rows('claims')).toEqual([
      ['iss', 'https://op.testchecked'],
      ['aud', 'appwarning'],
      ['exp', `${nowS + 90}${claimTime(nowS + 90)}, in 1 min 30 s`],
      ['iat', `${nowS - 10}${claimTime(nowS - 10)}, 10 s ago`],
      ['nonce', 'ncheck failed'],
      ['azp', 'app'],
      ['amr', '["pwd"]'],
    ])
    expect(wrapper.findAll('.claim-value .tag').map((t) => t.classes())).toEqual([['tag', 'ok'], ['tag', 'warn'], ['tag', 'bad']])
    expect(wrapper.find('.token-body > .bad').exists()).toBe(false)
  })

  it('folds and unfolds on its header line, offering Copy claims only while open', async () => {
    const written = installClipboard()
    mountPanel({ token: jwt({ alg: 'ES256' }, { sub: 'alice', n: 1 }) })
    expect(wrapper.find('.token-body').exists()).toBe(false)
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['▸'])
    await wrapper.get('.token-header').trigger('click')
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['▾', 'Copy claims'])
    expect(wrapper.get('button').attributes('aria-expanded')).toBe('true')
    await wrapper.findAll('button')[1].trigger('click')
    await flushPromises()
    expect(written).toEqual(['{\n  "sub": "alice",\n  "n": 1\n}'])
    expect(wrapper.find('.token-body').exists()).toBe(true)
    expect(wrapper.text()).not.toContain('Copied')
  })

  it('turns expires into expired, with the bad class, as its clock ticks', async () => {
    mountPanel({ token: jwt({ alg: 'RS256' }, { exp: nowS }) })
    expect(headerTags()).toEqual([['JWT, RS256', []], ['expires in 0 s', []]])
    await vi.advanceTimersByTimeAsync(1000)
    expect(headerTags()).toEqual([['JWT, RS256', []], ['expired 1 s ago', ['bad']]])
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
    wrapper = null
  })

  it('shows a signature that is not verified in red with its detail', () => {
    mountPanel({ token: jwt({ alg: 'PS256' }, { sub: 'a' }), checks: [{ name: 'ID token signature', status: 'warn', detail: 'no key with kid k9' }], startOpen: true })
    expect(headerTags()).toEqual([['JWT, PS256', []], ['signature not verified', ['bad']]])
    expect(wrapper.get('.token-body > .bad').text()).toBe('Signature: no key with kid k9')
  })

  it('shows the claims kept for a masked ID token, without a header list', () => {
    mountPanel({ token: '•••', keptClaims: { iss: 'https://op.test', sub: 'alice' }, checks: idChecks, startOpen: true })
    expect(headerTags()).toEqual([['JWT', []], ['signature valid', ['ok']]])
    expect(wrapper.get('.token-body > p.dim').text()).toBe('The token itself was not kept on disk; these are its claims as checked when it arrived.')
    expect(rows('header')).toBeNull()
    expect(rows('claims')).toEqual([['iss', 'https://op.testchecked'], ['sub', 'alice']])
  })

  it.each([
    ['a masked access token', { token: '•••' }, 'not kept on disk'],
    ['a masked token whose kept claims are null', { token: '•••', keptClaims: null }, 'not kept on disk'],
    ['an opaque token', { token: 'opaque-value' }, 'opaque: nothing to decode'],
    ['a token of two parts', { token: 'a.b' }, 'opaque: nothing to decode'],
  ])('%s has no body, even unfolded', async (_, props, tag) => {
    mountPanel({ ...props, startOpen: true })
    expect(headerTags()).toEqual([[tag, []]])
    expect(wrapper.find('.token-body').exists()).toBe(false)
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['▾'])
  })

  it.each([
    ['an exp given as digits in a text', { alg: 'RS256' }, { exp: String(nowS + 60) }, [['JWT, RS256', []]], [['exp', String(nowS + 60)]]],
    ['a header without alg', { typ: 'JWT' }, { sub: 'a' }, [['JWT', []]], [['sub', 'a']]],
    ['an alg that is not a text', { alg: { x: 1 } }, { sub: 'a' }, [['JWT, {"x":1}', []]], [['sub', 'a']]],
    ['a header that is null', null, { sub: 'a' }, [['JWT', []]], [['sub', 'a']]],
    ['claims that are a number', { alg: 'RS256' }, 5, [['JWT, RS256', []]], [['', '5']]],
    ['times that no date can stand for, without their notes', { alg: 'RS256' }, { exp: 1e20, iat: -1e20 },
      [['JWT, RS256', []], [`expires ${relativeTime(1e20, now)}`, []]], [['exp', '100000000000000000000'], ['iat', '-100000000000000000000']]],
  ])('never stops on %s', (_, header, body, tags, claimRows) => {
    mountPanel({ token: jwt(header, body), startOpen: true })
    expect(headerTags()).toEqual(tags)
    expect(rows('claims')).toEqual(claimRows)
  })

  it('gives no verdicts without checks, and keeps open across new properties', async () => {
    mountPanel({ token: jwt({ alg: 'RS256' }, { iss: 'x', nonce: 'n' }) })
    await wrapper.get('.token-header').trigger('click')
    expect(wrapper.findAll('.claim-value .tag')).toEqual([])
    await wrapper.setProps({ token: jwt({ alg: 'RS256' }, { iss: 'y' }), startOpen: false })
    expect(rows('claims')).toEqual([['iss', 'y']])
  })

  it('writes what a token holds as text, never as markup', () => {
    mountPanel({ token: jwt({ alg: '<b>x</b>' }, { name: '<img src=x onerror=alert(1)>' }), startOpen: true })
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('.token-header b').exists()).toBe(false)
    expect(rows('claims')).toEqual([['name', '<img src=x onerror=alert(1)>']])
  })
})
