import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import BrowserStep from '../src/components/BrowserStep.vue'
import RequestStep from '../src/components/RequestStep.vue'
import RequestEditor from '../src/components/RequestEditor.vue'
import StepCard from '../src/components/StepCard.vue'
import TokenPanel from '../src/components/TokenPanel.vue'
import SecretText from '../src/components/SecretText.vue'
import HopList from '../src/components/HopList.vue'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { typeInto } from './support/typing.js'
import { run } from './support/fixtures.js'
import { step, param, request, hop, jwt, installClipboard } from './support/runs.js'
import { landingStore } from './support/workspace.js'

const authorizeRequest = () => request({
  method: 'GET',
  url: 'https://op.test/auth',
  params: [param('response_type', 'code'), param('scope', 'openid profile'), param('state', 's1')],
})
const logoutRequest = (postLogout = 'http://127.0.0.1:1/out') => request({
  method: 'GET',
  url: 'https://op.test/logout',
  params: [param('id_token_hint', 'eyJ', { source: { what: 'the ID token', step: 3 } }), param('post_logout_redirect_uri', postLogout)],
})

function codeRunWith(stepFill = {}, fill = {}) {
  return run('r1', 'p1', 's1', {
    steps: [step('configure', { status: 'ok' }), step('authorize', { title: 'Request authorization', ...stepFill })],
    ...fill,
  })
}

const rowTexts = (wrapper) => wrapper.findAll('.step-body > .row > *').map((e) => e.text())
const buttonOf = (wrapper, label) => wrapper.findAll('button').find((b) => b.text() === label)

describe('BrowserStep', () => {
  let bridge
  let wrapper
  let workspace

  beforeEach(() => {
    bridge = installFakeBridge({
      step_request: () => ({ state: 'ready', request: authorizeRequest() }),
      find_browser: () => '/usr/bin/chromium',
    })
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge.uninstall()
    vi.useRealTimers()
  })

  async function mountCard(props = {}, r = codeRunWith()) {
    workspace = landingStore()
    wrapper = mount(BrowserStep, {
      global: workspace.global,
      props: { run: r, step: r.steps[1], kind: 'sign_in', number: 2, next: true, ...props },
      attachTo: document.body,
    })
    await flushPromises()
    return wrapper
  }

  it('asks what the step would send and which browser opens it, and shows them', async () => {
    await mountCard()
    expect(bridge.calls.slice(0, 2)).toEqual([
      { name: 'step_request', args: { runId: 'r1', step: 'authorize' } },
      { name: 'find_browser', args: {} },
    ])
    expect(wrapper.findAll('.run-values label').map((l) => l.text())).toEqual(['state', 'nonce', 'code_verifier'])
    expect(wrapper.findAll('.run-values input').map((i) => i.element.value)).toEqual(['s', 'n', 'v'])
    expect(wrapper.findAll('.run-values button').map((b) => [b.text(), b.attributes('aria-label')])).toEqual([
      ['New', 'New state'], ['New', 'New nonce'], ['New', 'New code_verifier'],
    ])
    expect(wrapper.get('.step-body > span.dim.small').text()).toBe('Authorize request')
    expect(wrapper.getComponent(RequestEditor).props()).toEqual({ request: authorizeRequest(), editing: false })
    expect(rowTexts(wrapper)).toEqual(['Open browser', 'Edit request', 'Copy URL', 'Opens /usr/bin/chromium with a clean profile.'])
    expect(buttonOf(wrapper, 'Open browser').classes('primary')).toBe(true)
    expect(buttonOf(wrapper, 'Copy URL').attributes('title')).toBe('The whole request as one URL')
    expect(wrapper.findComponent(HopList).exists()).toBe(false)
  })

  it('is a logout card: no values, no Copy URL, and what the ID token is for', async () => {
    bridge.on('step_request', () => ({ state: 'ready', request: logoutRequest() }))
    const r = codeRunWith({ key: 'logout', title: 'Log out', status: 'ok' })
    await mountCard({ kind: 'logout', next: false }, r)
    await wrapper.get('.step-header').trigger('click')
    expect(wrapper.find('.run-values').exists()).toBe(false)
    expect(wrapper.get('.step-body > span.dim.small').text()).toBe('Logout request')
    expect(rowTexts(wrapper)).toEqual(['Open browser again', 'Edit request', 'Opens /usr/bin/chromium with a clean profile: the ID token says which session to end.'])
    expect(buttonOf(wrapper, 'Open browser again').classes('primary')).toBe(false)
  })

  it('shows state and nonce only without PKCE, and saves all three values', async () => {
    await mountCard({}, codeRunWith({}, { options: { pkce: false } }))
    expect(wrapper.findAll('.run-values label').map((l) => l.text())).toEqual(['state', 'nonce'])
    const answered = codeRunWith({}, { values: { state: 'typed', nonce: 'n', code_verifier: 'v' } })
    bridge.on('update_run_values', () => answered)
    const state = wrapper.findAll('.run-values input')[0]
    await state.setValue('typed')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'update_run_values').args).toEqual({ runId: 'r1', values: { state: 'typed', nonce: 'n', code_verifier: 'v' } })
    expect(workspace.landed).toEqual([['run', answered]])
  })

  it('saves a value on Enter once it was edited, and not again when the field is left', async () => {
    bridge.on('update_run_values', () => codeRunWith({}, { values: { state: 's', nonce: 'typed', code_verifier: 'v' } }))
    await mountCard()
    const nonce = wrapper.findAll('.run-values input')[1]
    const saved = () => bridge.calls.filter((c) => c.name === 'update_run_values').map((c) => c.args.values.nonce)
    await nonce.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(saved()).toEqual([])
    await typeInto(nonce, 'typed')
    await nonce.trigger('keydown', { key: 'Enter' })
    await nonce.trigger('change')
    await flushPromises()
    expect(saved()).toEqual(['typed'])
  })

  it('makes a value anew with New, and a new copy of the run replaces values typed and not saved', async () => {
    const answered = codeRunWith({}, { values: { state: 'fresh', nonce: 'n', code_verifier: 'v' } })
    bridge.on('regenerate_value', () => answered)
    await mountCard()
    await wrapper.findAll('.run-values button')[0].trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'regenerate_value').args).toEqual({ runId: 'r1', name: 'state' })
    await typeInto(wrapper.findAll('.run-values input')[1], 'half typed')
    await wrapper.setProps({ run: answered, step: answered.steps[1] })
    expect(wrapper.findAll('.run-values input').map((i) => i.element.value)).toEqual(['fresh', 'n', 'v'])
  })

  it.each([
    ['waiting', { state: 'waiting', what: 'the code', step: 2 }, 'waits for the code from step 2'],
    ['blocked', { state: 'blocked', reason: 'authorization_endpoint is empty: fill it in under Configure' }, 'authorization_endpoint is empty: fill it in under Configure'],
  ])('shows why a %s step has no request, keeping its buttons disabled', async (_, answer, hint) => {
    bridge.on('step_request', () => answer)
    await mountCard()
    expect(wrapper.get('.step-body > p.dim').text()).toBe(hint)
    expect(wrapper.get('.step-summary').text()).toBe(hint)
    expect(wrapper.findComponent(RequestEditor).exists()).toBe(false)
    expect(['Open browser', 'Edit request', 'Copy URL'].map((label) => buttonOf(wrapper, label).element.disabled)).toEqual([true, true, true])
  })

  it('takes a failed step_request’s text as its hint', async () => {
    bridge.on('step_request', () => { throw appError('not_live', 'this run was read back from disk') })
    await mountCard()
    expect(wrapper.get('.step-body > p.dim').text()).toBe('this run was read back from disk')
    expect(buttonOf(wrapper, 'Open browser').element.disabled).toBe(true)
  })

  it('keeps Open browser disabled when no browser is found, the rest still usable', async () => {
    bridge.on('find_browser', () => { throw appError('browser_unavailable', 'KESTRELIX_CHROME points at /nope, which does not exist') })
    await mountCard()
    expect(wrapper.get('.step-body > .row .bad.small').text()).toBe('KESTRELIX_CHROME points at /nope, which does not exist')
    expect(buttonOf(wrapper, 'Open browser').element.disabled).toBe(true)
    expect(buttonOf(wrapper, 'Edit request').element.disabled).toBe(false)
    expect(wrapper.findAll('.run-values input').every((i) => !i.element.disabled)).toBe(true)
    expect(rowTexts(wrapper)).not.toContain('Opens /usr/bin/chromium with a clean profile.')
  })

  it.each([
    ['sign_in', authorizeRequest(), 'The browser is open: sign in there. Waiting for the redirect back to the client…'],
    ['logout', logoutRequest(), 'The browser is open. Waiting for the provider to send it back…'],
    ['logout', logoutRequest(''), 'The browser is open. No redirect back is asked for: close the window when the provider has answered.'],
  ])('waits for the %s browser step with Cancel, which changes nothing itself', async (kind, prepared, waiting) => {
    bridge.on('step_request', () => ({ state: 'ready', request: prepared }))
    const pending = deferred()
    bridge.on('send_step', () => pending.promise)
    bridge.on('cancel_step', () => { throw appError('failed', 'nothing to cancel') })
    await mountCard({ kind })
    await buttonOf(wrapper, 'Open browser').trigger('click')
    expect(rowTexts(wrapper)).toEqual([waiting, 'Cancel'])
    expect(wrapper.get('.step-summary').text()).toBe('working…')
    expect(wrapper.findAll('.run-values input').every((i) => i.element.disabled)).toBe(true)
    await buttonOf(wrapper, 'Cancel').trigger('click')
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual({ name: 'cancel_step', args: {} })
    expect(rowTexts(wrapper)).toEqual([waiting, 'Cancel'])
    expect(wrapper.find('.error-banner').exists()).toBe(false)
    const answered = codeRunWith({ status: 'failed', summary: 'cancelled' })
    pending.resolve(answered)
    await flushPromises()
    expect(workspace.landed).toEqual([['run', answered]])
    expect(bridge.calls.find((c) => c.name === 'send_step').args).toEqual({ runId: 'r1', step: 'authorize', request: null })
  })

  it('sends the edited request while editing, and turns editing off after any send', async () => {
    await mountCard()
    await buttonOf(wrapper, 'Edit request').trigger('click')
    expect(wrapper.getComponent(RequestEditor).props('editing')).toBe(true)
    expect(buttonOf(wrapper, 'Discard edits')).toBeDefined()
    const edited = { ...authorizeRequest(), url: 'https://op.test/elsewhere' }
    await wrapper.getComponent(RequestEditor).vm.$emit('update:request', edited)
    bridge.on('send_step', () => { throw appError('browser_unavailable', 'a browser is already open for a step: finish or cancel it first') })
    const asked = bridge.calls.filter((c) => c.name === 'step_request').length
    await buttonOf(wrapper, 'Open browser').trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'send_step').args).toEqual({ runId: 'r1', step: 'authorize', request: edited })
    expect(wrapper.get('.step-body > .error-banner').text()).toBe('a browser is already open for a step: finish or cancel it first')
    expect(wrapper.getComponent(RequestEditor).props()).toEqual({ request: authorizeRequest(), editing: false })
    expect(bridge.calls.filter((c) => c.name === 'step_request')).toHaveLength(asked + 1)
  })

  it('does not refresh while editing, and Discard edits asks the core again', async () => {
    await mountCard()
    await buttonOf(wrapper, 'Edit request').trigger('click')
    await wrapper.getComponent(RequestEditor).vm.$emit('update:request', { ...authorizeRequest(), url: 'https://x.test' })
    const changed = codeRunWith({}, { values: { state: 's2', nonce: 'n', code_verifier: 'v' } })
    await wrapper.setProps({ run: changed, step: changed.steps[1] })
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'step_request')).toHaveLength(1)
    expect(wrapper.getComponent(RequestEditor).props('request').url).toBe('https://x.test')
    bridge.on('step_request', () => ({ state: 'ready', request: { ...authorizeRequest(), params: [param('state', 's2')] } }))
    await buttonOf(wrapper, 'Discard edits').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'step_request')).toHaveLength(2)
    expect(wrapper.getComponent(RequestEditor).props()).toEqual({ request: { ...authorizeRequest(), params: [param('state', 's2')] }, editing: false })
  })

  it('drops a refresh that answers while the user edits', async () => {
    await mountCard()
    const late = deferred()
    bridge.on('step_request', () => late.promise)
    const changed = codeRunWith({}, { values: { state: 's2', nonce: 'n', code_verifier: 'v' } })
    await wrapper.setProps({ run: changed, step: changed.steps[1] })
    await buttonOf(wrapper, 'Edit request').trigger('click')
    await wrapper.getComponent(RequestEditor).vm.$emit('update:request', { ...authorizeRequest(), url: 'https://typed.test' })
    late.resolve({ state: 'ready', request: { ...authorizeRequest(), url: 'https://core.test' } })
    await flushPromises()
    expect(wrapper.getComponent(RequestEditor).props('request').url).toBe('https://typed.test')
  })

  it('copies the request as one URL, edits included, and reads Copied for 1,200 ms', async () => {
    vi.useFakeTimers()
    const written = installClipboard()
    await mountCard()
    await buttonOf(wrapper, 'Edit request').trigger('click')
    await wrapper.getComponent(RequestEditor).vm.$emit('update:request', { ...authorizeRequest(), params: [...authorizeRequest().params, param('prompt', 'login consent')] })
    await buttonOf(wrapper, 'Copy URL').trigger('click')
    expect(written).toEqual(['https://op.test/auth?response_type=code&scope=openid+profile&state=s1&prompt=login+consent'])
    await flushPromises()
    expect(buttonOf(wrapper, 'Copied')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1200)
    expect(buttonOf(wrapper, 'Copy URL')).toBeDefined()
  })

  it.each([
    ['a URL that does not parse', {}, { ...authorizeRequest(), url: 'not a url' }, /^"not a url" is not a URL: /],
    ['a clipboard that refuses', { refuse: true }, authorizeRequest(), /^Write permission denied\.$/],
  ])('puts %s in the banner', async (_, clipboard, prepared, text) => {
    installClipboard(clipboard)
    bridge.on('step_request', () => ({ state: 'ready', request: prepared }))
    await mountCard()
    await buttonOf(wrapper, 'Copy URL').trigger('click')
    await flushPromises()
    expect(wrapper.get('.step-body > .error-banner').text()).toMatch(text)
    expect(buttonOf(wrapper, 'Copy URL')).toBeDefined()
  })

  it('shows the caught redirect once sent, the checks, and the browser’s hops', async () => {
    const r = codeRunWith({
      status: 'ok',
      summary: 'code received',
      checks: [{ name: 'state matches', status: 'pass', detail: '' }],
      hops: [hop({ lane: 'front', kind: 'Document', method: 'GET', url: 'https://op.test/auth' })],
    }, { artifacts: { ...run('r', 'p', 's').artifacts, redirect_url: 'http://127.0.0.1:1/cb?code=c&state=s1' } })
    await mountCard({ next: false }, r)
    await wrapper.get('.step-header').trigger('click')
    const labels = wrapper.findAll('.step-body > span.dim.small').map((s) => s.text())
    expect(labels).toEqual(['Authorize request', 'Caught redirect', 'What the browser did'])
    expect(wrapper.get('.step-body > pre.code').text()).toBe('http://127.0.0.1:1/cb?code=c&state=s1')
    expect(wrapper.get('.checks').text()).toContain('state matches')
    expect(wrapper.getComponent(HopList).props('hops')).toEqual(r.steps[1].hops)
    expect(wrapper.get('.step-summary').text()).toBe('code received')
  })

  it('shows a run read back from disk as it was sent, with nothing to send', async () => {
    const sent = { ...authorizeRequest(), params: [param('state', '•••', { secret: true })] }
    const r = codeRunWith({ status: 'failed', request: sent }, { live: false })
    bridge.on('step_request', () => { throw new Error('not asked') })
    await mountCard({}, r)
    expect(bridge.names()).toEqual(['find_browser'])
    expect(wrapper.find('.run-values').exists()).toBe(false)
    expect(wrapper.get('.step-body > span.dim.small').text()).toBe('Authorize request, as it was sent')
    expect(wrapper.get('.request .param').text()).toBe('statenot kept on disk')
    expect(wrapper.findAll('.step-body > .row')).toEqual([])
    expect(wrapper.getComponent(StepCard).props('hint')).toBeNull()
  })

  it('hands an answer that came after it was removed to the frame, and does nothing more itself', async () => {
    const pending = deferred()
    bridge.on('send_step', () => pending.promise)
    const shown = ref(true)
    const r = codeRunWith()
    const Host = defineComponent({
      setup: () => () => (shown.value ? h(BrowserStep, { run: r, step: r.steps[1], kind: 'sign_in', number: 2, next: true }) : null),
    })
    workspace = landingStore()
    wrapper = mount(Host, { global: workspace.global })
    await flushPromises()
    await buttonOf(wrapper, 'Open browser').trigger('click')
    shown.value = false
    await flushPromises()
    const asked = bridge.calls.length
    const answered = codeRunWith({ status: 'ok' })
    pending.resolve(answered)
    await flushPromises()
    expect(workspace.landed).toEqual([['run', answered]])
    expect(bridge.calls).toHaveLength(asked)
  })
})

describe('RequestStep', () => {
  let bridge
  let wrapper
  let workspace

  const tokenRequest = () => request({ params: [param('grant_type', 'authorization_code'), param('code', 'c', { source: { what: 'the code', step: 2 } })] })
  function tokenRun(stepFill = {}, fill = {}) {
    return run('r1', 'p1', 's1', {
      steps: [step('configure', { status: 'ok' }), step('authorize', { status: 'ok' }), step('token', { title: 'Exchange code for tokens', ...stepFill })],
      ...fill,
    })
  }

  beforeEach(() => {
    bridge = installFakeBridge({ step_request: () => ({ state: 'ready', request: tokenRequest() }) })
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge.uninstall()
  })

  async function mountCard(props = {}, r = tokenRun()) {
    const index = r.steps.findIndex((s) => s.key === (props.key ?? 'token'))
    workspace = landingStore()
    wrapper = mount(RequestStep, { global: workspace.global, props: { run: r, step: r.steps[index], number: index + 1, next: true, ...props } })
    await flushPromises()
    return wrapper
  }

  it('shows its request and the send and edit buttons, and sends with no request', async () => {
    await mountCard()
    expect(bridge.calls).toEqual([{ name: 'step_request', args: { runId: 'r1', step: 'token' } }])
    expect(wrapper.get('.step-body > span.dim.small').text()).toBe('Request')
    expect(rowTexts(wrapper)).toEqual(['Send', 'Edit request'])
    expect(buttonOf(wrapper, 'Send').classes('primary')).toBe(true)
    const pending = deferred()
    bridge.on('send_step', () => pending.promise)
    await buttonOf(wrapper, 'Send').trigger('click')
    expect(rowTexts(wrapper)).toEqual(['Sending…', 'Edit request'])
    expect(wrapper.findAll('.step-body > .row button').map((b) => b.element.disabled)).toEqual([true, true])
    const answered = tokenRun({ status: 'ok' })
    pending.resolve(answered)
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'send_step').args).toEqual({ runId: 'r1', step: 'token', request: null })
    expect(workspace.landed).toEqual([['run', answered]])
    expect(bridge.calls.filter((c) => c.name === 'step_request')).toHaveLength(2)
  })

  it('reads Send again for a step sent before, and notes what a refresh does', async () => {
    const r = tokenRun()
    r.steps.push(step('refresh', { title: 'Refresh tokens', status: 'failed', optional: true }))
    await mountCard({ key: 'refresh', next: false }, r)
    expect(rowTexts(wrapper)).toEqual(['Send again', 'Edit request', 'New tokens replace the ones in use; the userinfo step can then be sent again with them.'])
    expect(buttonOf(wrapper, 'Send again').classes('primary')).toBe(false)
  })

  it('shows no action row for a step that waits, only why', async () => {
    bridge.on('step_request', () => ({ state: 'waiting', what: 'the access token', step: 3 }))
    await mountCard()
    expect(wrapper.get('.step-body > p.dim').text()).toBe('waits for the access token from step 3')
    expect(wrapper.findAll('.step-body > .row')).toEqual([])
  })

  it('keeps editing and the edits after a failed send, and ends editing after an answer', async () => {
    await mountCard()
    await buttonOf(wrapper, 'Edit request').trigger('click')
    const edited = { ...tokenRequest(), params: [param('grant_type', 'password')] }
    await wrapper.getComponent(RequestEditor).vm.$emit('update:request', edited)
    bridge.on('send_step', () => { throw 'command `send_step`: argument `request`: not an HttpRequest' })
    await buttonOf(wrapper, 'Send').trigger('click')
    await flushPromises()
    expect(wrapper.get('.step-body > .error-banner').text()).toBe('command `send_step`: argument `request`: not an HttpRequest')
    expect(wrapper.getComponent(RequestEditor).props()).toEqual({ request: edited, editing: true })
    const answered = tokenRun({ status: 'failed', summary: '400 unsupported_grant_type', error: 'the provider answered 400' })
    bridge.on('send_step', () => answered)
    await buttonOf(wrapper, 'Send').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'send_step').map((c) => c.args.request)).toEqual([edited, edited])
    expect(wrapper.find('.step-body > .error-banner').exists()).toBe(false)
    expect(wrapper.getComponent(RequestEditor).props('editing')).toBe(false)
    expect(workspace.landed).toEqual([['run', answered]])
  })

  it('lets the last refresh to answer win', async () => {
    await mountCard()
    const first = deferred()
    const second = deferred()
    const answers = [first, second]
    bridge.on('step_request', () => answers.shift().promise)
    await wrapper.setProps({ run: tokenRun() })
    await wrapper.setProps({ run: tokenRun() })
    second.resolve({ state: 'ready', request: { ...tokenRequest(), url: 'https://second.test' } })
    await flushPromises()
    first.resolve({ state: 'blocked', reason: 'older' })
    await flushPromises()
    expect(wrapper.findComponent(RequestEditor).exists()).toBe(false)
    expect(wrapper.get('.step-body > p.dim').text()).toBe('older')
  })

  describe('the answer', () => {
    const idToken = jwt({ alg: 'RS256' }, { sub: 'alice' })
    const checks = [{ name: 'ID token signature', status: 'pass', detail: '' }]

    it('lists a token answer’s members with the tokens masked, and decodes them, the ID token first and open', async () => {
      const body = JSON.stringify({ access_token: 'opaque-access-token-value', token_type: 'Bearer', expires_in: 3600, id_token: idToken, scope: ['a'] })
      const r = tokenRun({ status: 'ok', response: { status: 200, ms: 31, content_type: 'application/json', body }, checks })
      r.artifacts.id_token_claims = { sub: 'kept' }
      await mountCard({ next: false }, r)
      await wrapper.get('.step-header').trigger('click')
      expect(wrapper.findAll('.step-body > span.dim.small').map((s) => s.text())).toEqual(['Request', 'Response: 200 in 31 ms', 'Decoded'])
      const grid = wrapper.get('.fields.tokens')
      expect([...grid.element.children].map((e) => e.textContent)).toEqual([
        'access_token', 'opaque-a ••••••• alueShowCopy', '',
        'token_type', 'Bearer', '',
        'expires_in', '3600', '',
        'id_token', expect.stringMatching(/^eyJhbGci ••••••• .{4}ShowCopy$/), '',
        'scope', '["a"]', '',
      ])
      expect(wrapper.findAllComponents(SecretText).map((s) => s.props('value'))).toEqual(['opaque-access-token-value', idToken])
      expect(wrapper.findAllComponents(TokenPanel).map((p) => p.props())).toEqual([
        { name: 'id_token', token: idToken, checks, keptClaims: { sub: 'kept' }, startOpen: true },
        { name: 'access_token', token: 'opaque-access-token-value', checks: null, keptClaims: null, startOpen: false },
      ])
      expect(wrapper.find('pre.code').exists()).toBe(false)
    })

    it.each([
      ['a body that is not JSON', '<html>oops</html>', '<html>oops</html>'],
      ['a JSON array', '[{"access_token":"a"}]', '[{"access_token":"a"}]'],
      ['a userinfo answer', '{"sub":"alice","email":"a@b"}', '{\n  "sub": "alice",\n  "email": "a@b"\n}'],
    ])('shows %s as a block, with nothing decoded', async (_, body, shown) => {
      await mountCard({}, tokenRun({ status: 'failed', response: { status: 502, ms: 4, content_type: 'text/html', body } }))
      expect(wrapper.get('pre.code').element.textContent).toBe(shown)
      expect(wrapper.findAllComponents(TokenPanel)).toEqual([])
      expect(wrapper.find('b').exists()).toBe(false)
    })

    it('shows a run read back from disk as it was sent, its tokens not kept, the ID token’s kept claims', async () => {
      const body = JSON.stringify({ access_token: '•••', id_token: '•••', token_type: 'Bearer' })
      const sent = tokenRequest()
      const r = tokenRun({ status: 'ok', request: sent, response: { status: 200, ms: 9, content_type: 'application/json', body }, checks }, { live: false })
      r.artifacts.id_token_claims = { sub: 'alice' }
      await mountCard({}, r)
      expect(bridge.calls).toEqual([])
      expect(wrapper.get('.step-body > span.dim.small').text()).toBe('Request, as it was sent')
      expect(wrapper.findAll('.step-body > .row')).toEqual([])
      expect(wrapper.findAll('.fields.tokens .dim:not(.mono)').map((e) => e.text())).toEqual(['not kept on disk', 'not kept on disk'])
      const panel = wrapper.findAllComponents(TokenPanel)[0]
      expect(panel.props('keptClaims')).toEqual({ sub: 'alice' })
      expect(panel.text()).toContain('The token itself was not kept on disk')
    })

    it('always holds a hop list, which shows nothing without hops', async () => {
      await mountCard()
      expect(wrapper.getComponent(HopList).props('hops')).toEqual([])
      expect(wrapper.find('.hops').exists()).toBe(false)
    })
  })
})
