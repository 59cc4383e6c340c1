import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import RunView from '../src/components/RunView.vue'
import ConfigureStep from '../src/components/ConfigureStep.vue'
import BrowserStep from '../src/components/BrowserStep.vue'
import AssertionStep from '../src/components/AssertionStep.vue'
import RequestStep from '../src/components/RequestStep.vue'
import StepCard from '../src/components/StepCard.vue'
import SecretText from '../src/components/SecretText.vue'
import TokenPanel from '../src/components/TokenPanel.vue'
import RequestEditor from '../src/components/RequestEditor.vue'
import RunGraph from '../src/components/RunGraph.vue'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { keepCookieValues } from '../src/stores/cookies.js'
import { toastList } from '../src/stores/toasts.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { typeInto } from './support/typing.js'
import { catalogue, project, setup, run } from './support/fixtures.js'
import { codeRun, step, request, jwt } from './support/runs.js'
import { landingStore } from './support/workspace.js'

function core(extra = {}) {
  return {
    step_request: () => ({ state: 'ready', request: request() }),
    find_browser: () => '/usr/bin/chromium',
    ...extra,
  }
}

describe('RunView', () => {
  let bridge
  let wrapper
  let workspace

  beforeEach(() => {
    workflowCatalogue.value = catalogue
    keepCookieValues.value = false
    toastList.value = []
    bridge = installFakeBridge(core())
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge.uninstall()
  })

  async function mountView(r = codeRun('r1', ['ok', 'failed']), p = project('p1'), s = setup('s1')) {
    workspace = landingStore()
    wrapper = mount(RunView, { global: workspace.global, props: { run: r, project: p, setup: s }, attachTo: document.body })
    await flushPromises()
    return wrapper
  }
  const cards = () => wrapper.findAllComponents(StepCard)

  it('places one card per step, chosen by its kind, and marks the first step that is not ok as next', async () => {
    const r = codeRun('r1', ['ok', 'failed', 'pending'])
    await mountView(r)
    expect(wrapper.findAllComponents(ConfigureStep).map((c) => c.props())).toEqual([
      { run: r, project: project('p1'), setup: setup('s1'), step: r.steps[0], number: 1, next: false },
    ])
    expect(wrapper.findAllComponents(BrowserStep).map((c) => [c.props('step').key, c.props('kind'), c.props('number'), c.props('next')])).toEqual([
      ['authorize', 'sign_in', 2, true], ['logout', 'logout', 6, false],
    ])
    expect(wrapper.findAllComponents(RequestStep).map((c) => [c.props('step').key, c.props('number'), c.props('next')])).toEqual([
      ['token', 3, false], ['userinfo', 4, false], ['refresh', 5, false],
    ])
    expect(cards().map((c) => c.find('.step-body').exists())).toEqual([false, true, false, false, false, false])
  })

  it('gives the signing step the assertion card with whether a key is entered', async () => {
    const r = run('r1', 'p1', 's1', { workflow: 'jwt_bearer', steps: [step('configure', { status: 'ok' }), step('assertion'), step('token')] })
    await mountView(r, project('p1', { has_private_key: true }))
    expect(wrapper.findAllComponents(AssertionStep).map((c) => c.props())).toEqual([
      { run: r, step: r.steps[1], number: 2, next: true, hasPrivateKey: true },
    ])
    expect(wrapper.findAllComponents(RequestStep).map((c) => c.props('step').key)).toEqual(['token'])
  })

  it('gives every step of a workflow missing from the catalogue the request card', async () => {
    const r = run('r1', 'p1', 's1', { workflow: 'device_code', steps: [step('configure'), step('authorize')] })
    await mountView(r)
    expect(wrapper.findAllComponents(RequestStep)).toHaveLength(2)
    expect(wrapper.findAll('.run-header .chip').map((c) => c.text())).toEqual(['device_code'])
  })

  it('opens no card by itself when every step is ok', async () => {
    await mountView(codeRun('r1', ['ok', 'ok', 'ok', 'ok', 'ok', 'ok']))
    expect(cards().map((c) => c.props('next'))).toEqual([false, false, false, false, false, false])
    expect(wrapper.findAll('.step-body')).toEqual([])
  })

  it('draws the chips with their colours', async () => {
    const r = codeRun('r1', ['ok'])
    r.config.client_auth = 'client_secret_basic'
    await mountView(r, project('p1', { has_client_secret: true }))
    expect(wrapper.findAll('.run-header .chip').map((c) => [c.text(), c.classes()])).toEqual([
      ['Authorization code', ['chip']], ['PKCE', ['chip']], ['secret entered', ['chip', 'ok']],
    ])
    await wrapper.setProps({ project: project('p1') })
    expect(wrapper.findAll('.run-header .chip').at(-1).classes()).toEqual(['chip', 'warn'])
  })

  it('offers Run again and says why for a run read back from disk only', async () => {
    await mountView()
    expect(wrapper.find('.run-header button').exists()).toBe(false)
    expect(wrapper.find('.run-view > p').exists()).toBe(false)
    await wrapper.setProps({ run: codeRun('r1', ['ok', 'failed'], { live: false }) })
    const again = wrapper.get('.run-header button')
    expect([again.text(), again.classes()]).toEqual(['Run again', ['primary']])
    expect(wrapper.get('.run-view > p.dim.small').text()).toBe('Read back from disk, where tokens are not kept: it can be read, not continued. "Run again" starts a new run with its settings.')
    await again.trigger('click')
    expect(wrapper.emitted('run-again')).toEqual([['r1']])
  })

  it('switches to the graph and back, the cards kept in place with their state and pending action', async () => {
    const pending = deferred()
    bridge.on('send_step', () => pending.promise)
    await mountView(codeRun('r1', ['ok', 'ok', 'pending']))
    const tabs = () => wrapper.findAll('[role=tab]').map((t) => [t.text(), t.attributes('aria-selected'), t.classes()])
    expect(wrapper.get('[role=tablist]').classes()).toContain('segmented')
    expect(tabs()).toEqual([['Steps', 'true', ['on']], ['Graph', 'false', []]])
    const token = wrapper.findAllComponents(RequestStep)[0]
    await token.findAll('button').find((b) => b.text() === 'Edit request').trigger('click')
    await token.findAll('button').find((b) => b.text() === 'Send').trigger('click')
    await wrapper.findAll('[role=tab]')[1].trigger('click')
    expect(tabs()).toEqual([['Steps', 'false', []], ['Graph', 'true', ['on']]])
    expect(wrapper.get('.steps').element.style.display).toBe('none')
    const graph = wrapper.getComponent(RunGraph)
    expect(graph.props()).toEqual({ run: wrapper.props('run') })
    await wrapper.findAll('[role=tab]')[0].trigger('click')
    expect(wrapper.findComponent(RunGraph).exists()).toBe(false)
    expect(wrapper.findAllComponents(RequestStep)[0].vm.$.uid).toBe(token.vm.$.uid)
    expect(token.getComponent(RequestEditor).props('editing')).toBe(true)
    expect(token.get('.step-summary').text()).toBe('working…')
    await wrapper.findAll('[role=tab]')[1].trigger('click')
    expect(wrapper.getComponent(RunGraph).vm.$.uid).not.toBe(graph.vm.$.uid)
  })

  it('works its tabs from the keyboard, each tab tied to the view it shows', async () => {
    await mountView()
    const tab = (i) => wrapper.findAll('[role=tab]')[i]
    const state = () => [0, 1].map((i) => [tab(i).attributes('aria-selected'), tab(i).attributes('tabindex'), document.activeElement === tab(i).element])
    const steps = wrapper.get('.steps')
    expect([steps.attributes('role'), steps.attributes('aria-labelledby')]).toEqual(['tabpanel', tab(0).attributes('id')])
    expect(tab(0).attributes('aria-controls')).toBe(steps.attributes('id'))
    tab(0).element.focus()
    await tab(0).trigger('keydown', { key: 'ArrowRight' })
    expect(state()).toEqual([['false', '-1', false], ['true', '0', true]])
    const graph = wrapper.get('.graph')
    expect([graph.attributes('role'), graph.attributes('aria-labelledby'), tab(1).attributes('aria-controls')])
      .toEqual(['tabpanel', tab(1).attributes('id'), graph.attributes('id')])
    await tab(1).trigger('keydown', { key: 'ArrowRight' })
    expect(state()).toEqual([['true', '0', true], ['false', '-1', false]])
    expect(wrapper.find('.graph').exists()).toBe(false)
    await tab(0).trigger('keydown', { key: 'End' })
    expect(state()).toEqual([['false', '-1', false], ['true', '0', true]])
    await tab(1).trigger('keydown', { key: 'ArrowLeft' })
    await tab(0).trigger('keydown', { key: 'Home' })
    expect(state()).toEqual([['true', '0', true], ['false', '-1', false]])
    // With a modifier the keys are the web view's (Alt+← goes back), not the tabs'.
    await tab(0).trigger('keydown', { key: 'ArrowRight', altKey: true })
    expect(state()).toEqual([['true', '0', true], ['false', '-1', false]])
  })

  it('updates the cards in place for a new copy of the run and builds them anew for another run', async () => {
    await mountView()
    const first = wrapper.findAllComponents(RequestStep)[0].vm.$.uid
    await wrapper.setProps({ run: codeRun('r1', ['ok', 'ok']) })
    expect(wrapper.findAllComponents(RequestStep)[0].vm.$.uid).toBe(first)
    await wrapper.setProps({ run: codeRun('r2', ['ok', 'ok']) })
    expect(wrapper.findAllComponents(RequestStep)[0].vm.$.uid).not.toBe(first)
  })

  it('gives its cards the frame’s store, which takes their runs and projects', async () => {
    const answered = codeRun('r1', ['ok', 'ok', 'ok'])
    const saved = project('p1', { name: 'Saved' })
    bridge.on('send_step', () => answered)
    bridge.on('save_run_config', () => saved)
    const r = codeRun('r1', ['ok', 'ok', 'pending'])
    r.config.scope = 'openid email'
    await mountView(r)
    await wrapper.getComponent(ConfigureStep).get('.step-header').trigger('click')
    await wrapper.findAllComponents(RequestStep)[0].findAll('button').find((b) => b.text() === 'Send').trigger('click')
    await flushPromises()
    await wrapper.getComponent(ConfigureStep).findAll('button').find((b) => b.text() === 'Save to the project').trigger('click')
    await flushPromises()
    expect(workspace.landed).toEqual([['run', answered], ['project', saved]])
  })

  it('stays usable whatever the core answers: unknown keys, odd steps and hops, failures of either form', async () => {
    const r = codeRun('r1', ['ok', 'ok', 'failed'], { surplus: { any: 1 } })
    r.steps[1].hops = [{ lane: 'front' }, { kind: 'Document', url: 'not a url', status: null }]
    r.steps[2] = { ...r.steps[2], request: null, response: { status: 200, ms: 1, body: 'x'.repeat(200000) }, extra: true }
    r.steps[3].response = { status: 200, ms: 2, body: JSON.stringify({ access_token: 'not.a.jwt.at.all', id_token: 'a.b.c' }) }
    bridge.on('step_request', ({ step: key }) => {
      if (key === 'token') throw 'command `step_request`: argument `runId`: not a text'
      if (key === 'userinfo') throw appError('failed', '<b>core</b> text')
      return { state: 'elsewhere' }
    })
    await mountView(r)
    for (const card of cards()) if (!card.find('.step-body').exists()) await card.find('.step-header').trigger('click')
    const token = wrapper.findAllComponents(RequestStep)[0]
    expect(token.get('.step-body > p.dim').text()).toBe('command `step_request`: argument `runId`: not a text')
    expect(token.get('pre.code').element.textContent).toHaveLength(200000)
    const userinfo = wrapper.findAllComponents(RequestStep)[1]
    expect(userinfo.get('.step-body > p.dim').text()).toBe('<b>core</b> text')
    expect(userinfo.findAllComponents(TokenPanel).map((p) => p.find('.token-header .tag').text())).toEqual(['opaque: nothing to decode', 'opaque: nothing to decode'])
    expect(wrapper.findAll('b').some((b) => b.text() === 'core')).toBe(false)
    await wrapper.findAll('[role=tab]')[1].trigger('click')
    await wrapper.findAll('[role=tab]')[0].trigger('click')
    expect(cards()).toHaveLength(6)
  })

  describe('the cookie box', () => {
    const box = () => wrapper.get('.view-switch input[type=checkbox]')

    it('follows the flag, with its tooltip', async () => {
      keepCookieValues.value = true
      await mountView()
      const label = wrapper.get('.view-switch label')
      expect(label.text()).toBe('Allow showing cookie values')
      expect(label.attributes('title')).toBe('While ticked, the cookie values of browser steps are taken into the run, in memory only. Unticking discards them. Nothing of them is ever written to disk.')
      expect(box().element.checked).toBe(true)
    })

    it('does not read the run again when ticked', async () => {
      bridge.on('set_keep_cookie_values', () => null)
      await mountView()
      await box().setValue(true)
      await flushPromises()
      expect(bridge.calls.filter((c) => ['set_keep_cookie_values', 'get_run'].includes(c.name))).toEqual([{ name: 'set_keep_cookie_values', args: { keep: true } }])
      expect(keepCookieValues.value).toBe(true)
      expect(box().element.checked).toBe(true)
    })

    it('reads the run again when unticked, without cookie values, and hands it up', async () => {
      keepCookieValues.value = true
      const reread = codeRun('r1', ['ok', 'ok'])
      bridge.on('set_keep_cookie_values', () => null)
      bridge.on('get_run', () => reread)
      await mountView()
      await box().setValue(false)
      await flushPromises()
      expect(bridge.calls.filter((c) => ['set_keep_cookie_values', 'get_run'].includes(c.name))).toEqual([
        { name: 'set_keep_cookie_values', args: { keep: false } }, { name: 'get_run', args: { runId: 'r1' } },
      ])
      expect(workspace.landed).toEqual([['run', reread]])
      expect(keepCookieValues.value).toBe(false)
    })

    it('is drawn again from the flag once a refused change settles, with a toast, and stays enabled while pending', async () => {
      const answer = deferred()
      bridge.on('set_keep_cookie_values', () => answer.promise)
      await mountView()
      await box().setValue(true)
      expect(box().element.disabled).toBe(false)
      answer.reject(appError('failed', 'a lock was poisoned by an earlier panic: restart Kestrelix'))
      await flushPromises()
      expect(box().element.checked).toBe(false)
      expect(keepCookieValues.value).toBe(false)
      expect(toastList.value.map((t) => [t.kind, t.text])).toEqual([['error', 'a lock was poisoned by an earlier panic: restart Kestrelix']])
      expect(bridge.names()).not.toContain('get_run')
    })

    it('shows a failed read of the run after unticking as a toast, the flag off', async () => {
      keepCookieValues.value = true
      bridge.on('set_keep_cookie_values', () => null)
      bridge.on('get_run', () => { throw appError('not_found', 'no run with id r1') })
      await mountView()
      await box().setValue(false)
      await flushPromises()
      expect(toastList.value.map((t) => t.text)).toEqual(['no run with id r1'])
      expect(box().element.checked).toBe(false)
      expect(workspace.landed).toEqual([])
    })
  })
})

describe('AssertionStep', () => {
  let bridge
  let wrapper
  let workspace

  const header = '{\n  "alg": "RS256",\n  "typ": "JWT"\n}'
  function jwtRun(stepFill = {}, fill = {}) {
    const r = run('r1', 'p1', 's1', {
      workflow: 'jwt_bearer',
      steps: [step('configure', { status: 'ok' }), step('assertion', { title: 'Sign assertion', ...stepFill }), step('token')],
      ...fill,
    })
    Object.assign(r.config, { client_id: 'robot', token_endpoint: 'https://op.test/token', assertion_header: header, assertion_claims: '' })
    return r
  }

  beforeEach(() => {
    bridge = installFakeBridge()
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge.uninstall()
  })

  function mountCard(r = jwtRun(), props = {}) {
    workspace = landingStore()
    wrapper = mount(AssertionStep, { global: workspace.global, props: { run: r, step: r.steps[1], number: 2, next: true, hasPrivateKey: true, ...props } })
    return wrapper
  }
  const areas = () => wrapper.findAll('textarea')
  const signButton = () => wrapper.get('.step-body > .row button')

  it('edits the header and the claims, the default claims as the placeholder', () => {
    mountCard()
    expect(wrapper.findAll('.fields label').map((l) => [l.text(), l.classes()])).toEqual([['header', ['mono', 'dim', 'label-row']], ['claims', ['mono', 'dim', 'label-row']]])
    expect(areas().map((a) => [a.element.value, a.attributes('rows'), a.attributes('spellcheck'), a.attributes('placeholder') ?? null])).toEqual([
      [header, '4', 'false', null],
      ['', '7', 'false', '{\n  "iss": "robot",\n  "sub": "robot",\n  "aud": "https://op.test/token"\n}'],
    ])
    expect(wrapper.get('.fields p.dim.small').text()).toBe('The header takes alg, typ and kid. Empty claims mean the ones shown: the client speaking for itself to the token endpoint. iat, exp (five minutes on) and jti are filled in when absent.')
    expect(signButton().text()).toBe('Sign')
    expect(signButton().classes()).toEqual(['primary'])
    expect(wrapper.find('.warn-text').exists()).toBe(false)
  })

  it('sends both texts in a copy of the run’s configuration when an area is left after an edit', async () => {
    const r = jwtRun()
    const answered = jwtRun()
    bridge.on('update_run_config', () => answered)
    mountCard(r)
    await typeInto(areas()[1], '{"sub": "alice"}')
    expect(bridge.calls).toEqual([])
    await areas()[1].trigger('change')
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'update_run_config', args: { runId: 'r1', config: { ...r.config, assertion_claims: '{"sub": "alice"}' } } }])
    expect(r.config.assertion_claims).toBe('')
    expect(workspace.landed).toEqual([['run', answered]])
  })

  it('takes both texts again from every new copy of the run, over typing not yet sent', async () => {
    mountCard()
    await typeInto(areas()[0], '{"alg": "ES256"}')
    await wrapper.setProps({ run: jwtRun() })
    expect(areas()[0].element.value).toBe(header)
  })

  it('signs with no request, and shows the signed assertion with its claims', async () => {
    const assertion = jwt({ alg: 'RS256', typ: 'JWT' }, { iss: 'robot', sub: 'robot' })
    const signed = jwtRun({ status: 'ok', summary: 'signed with RS256' }, { artifacts: { ...run('r', 'p', 's').artifacts, assertion } })
    const pending = deferred()
    bridge.on('send_step', () => pending.promise)
    mountCard(jwtRun({ key: 'sign' }))
    await signButton().trigger('click')
    expect(signButton().element.disabled).toBe(true)
    expect(areas().every((a) => !a.element.disabled)).toBe(true)
    expect(wrapper.get('.step-summary').text()).toBe('working…')
    pending.resolve(signed)
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'send_step', args: { runId: 'r1', step: 'assertion', request: null } }])
    await wrapper.setProps({ run: signed, step: signed.steps[1] })
    expect(signButton().text()).toBe('Sign again')
    expect(wrapper.find('.step-body > span.dim.small').text()).toBe('Signed assertion')
    expect(wrapper.getComponent(SecretText).props('value')).toBe(assertion)
    expect(wrapper.getComponent(TokenPanel).props()).toEqual({ name: 'assertion', token: assertion, checks: null, keptClaims: null, startOpen: true })
  })

  it('says when no key is entered, and signs all the same', async () => {
    bridge.on('send_step', () => jwtRun({ status: 'failed', summary: 'not signed', error: 'the private key is not entered' }))
    mountCard(jwtRun({ status: 'failed' }), { hasPrivateKey: false, next: false })
    expect(wrapper.get('.step-body > .row .warn-text.small').text()).toBe("The private key is not entered: enter it on the setup's page.")
    expect(signButton().text()).toBe('Sign again')
    expect(signButton().classes()).toEqual([])
    await signButton().trigger('click')
    await flushPromises()
    const [[, answered]] = workspace.landed
    await wrapper.setProps({ run: answered, step: answered.steps[1] })
    expect(wrapper.get('.step-body > .error-banner').text()).toBe('the private key is not entered')
    expect(wrapper.findComponent(SecretText).exists()).toBe(false)
  })

  it('puts a failed command in its own banner and changes nothing else', async () => {
    bridge.on('update_run_config', () => { throw appError('not_live', 'this run was read back from disk') })
    mountCard()
    await typeInto(areas()[0], '{"alg": "none"}')
    await areas()[0].trigger('change')
    await flushPromises()
    expect(wrapper.findAll('.step-body > .error-banner').map((b) => b.text())).toEqual(['this run was read back from disk'])
    expect(areas()[0].element.value).toBe('{"alg": "none"}')
    expect(workspace.landed).toEqual([])
  })

  it('shows a run read back from disk without a sign button, its areas disabled', () => {
    mountCard(jwtRun({ status: 'ok' }, { live: false, artifacts: { ...run('r', 'p', 's').artifacts, assertion: '•••' } }))
    expect(areas().map((a) => a.element.disabled)).toEqual([true, true])
    expect(wrapper.find('.step-body > .row').exists()).toBe(false)
    expect(wrapper.getComponent(SecretText).text()).toBe('not kept on disk')
  })
})
