import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import ConfigureStep from '../src/components/ConfigureStep.vue'
import EndpointFields from '../src/components/EndpointFields.vue'
import SettingsForm from '../src/components/SettingsForm.vue'
import ChecksList from '../src/components/ChecksList.vue'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { toastList } from '../src/stores/toasts.js'
import { blankParam, plainParam, clientAuthMethods } from '../src/services/settings.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { typeInto } from './support/typing.js'
import { catalogue, project, setup, run, endpoints, clientSettings } from './support/fixtures.js'
import { step } from './support/runs.js'
import { landingStore } from './support/workspace.js'

const op = endpoints({ issuer: 'https://op.test', token_endpoint: 'https://op.test/token', authorization_endpoint: 'https://op.test/auth' })

function configuredRun(fill = {}, config = {}) {
  const r = run('r1', 'p1', 's1', {
    discovery_url: 'https://op.test',
    steps: [step('configure', { title: 'Configure', status: 'ok' }), step('authorize')],
    ...fill,
  })
  Object.assign(r.config, op, { client_id: 'app', redirect_uri: 'http://127.0.0.1:1/cb', scope: 'openid' }, config)
  return r
}

// A project and setup from which the run above starts unchanged.
function matchingProject(fill = {}) {
  return project('p1', {
    discovery_url: 'https://op.test',
    config: op,
    settings: clientSettings({ client_id: 'app', redirect_uri: 'http://127.0.0.1:1/cb', scope: 'openid', assertion_header: '' }),
    setups: [setup('s1')],
    ...fill,
  })
}

describe('ConfigureStep', () => {
  let bridge
  let wrapper
  let workspace

  beforeEach(() => {
    workflowCatalogue.value = catalogue
    toastList.value = []
    bridge = installFakeBridge()
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge.uninstall()
  })

  function mountCard(r = configuredRun(), p = matchingProject(), s = p.setups[0]) {
    workspace = landingStore()
    wrapper = mount(ConfigureStep, { global: workspace.global, props: { run: r, project: p, setup: s, step: r.steps[0], number: 1, next: true }, attachTo: document.body })
    return wrapper
  }
  const button = (label) => wrapper.findAll('button').find((b) => b.text() === label)
  const edit = async () => {
    await button('Edit for this run').trigger('click')
  }
  const lastConfig = () => bridge.calls.filter((c) => c.name === 'update_run_config').at(-1).args

  it('sums up the run’s configuration while its editor is closed', () => {
    mountCard(configuredRun({}, { extra_token: [plainParam('resource', 'api')], ignore_validation: true, issuer: '' }))
    expect(wrapper.findAll('.summary dt').map((e) => e.text())).toEqual(['issuer', 'token_endpoint', 'client_id', 'redirect_uri', 'scope', 'client authentication', 'extra parameters', 'validation'])
    expect(wrapper.findAll('.summary dd').map((e) => e.text())).toEqual(['—', 'https://op.test/token', 'app', 'http://127.0.0.1:1/cb', 'openid', 'none', '1', 'ignored'])
    expect(wrapper.findAll('.step-body > .row')[0].findAll('*').map((e) => e.text())).toEqual([
      "This run's copy of the project's endpoints and the setup's client, taken when it started.", '', 'Edit for this run',
    ])
  })

  it('gives the form and the endpoint fields the run’s values, without PKCE, and the holders to label', async () => {
    const p = matchingProject({ has_private_key: true })
    const s = setup('s1', { has_client_secret: true })
    mountCard(configuredRun({}, { extra_authorize: [plainParam('prompt', 'login')] }), p, s)
    await edit()
    expect(wrapper.getComponent(EndpointFields).props()).toEqual({ config: wrapper.props('run').config, discovered: {} })
    expect(wrapper.getComponent(SettingsForm).props()).toEqual({
      groups: [
        { workflows: ['authorization_code', 'jwt_bearer', 'client_credentials'], settings: ['client_id', 'scope', 'client_auth', 'extra_token'] },
        { workflows: ['authorization_code'], settings: ['redirect_uri', 'post_logout_redirect_uri', 'extra_authorize'] },
      ],
      values: {
        client_id: 'app', redirect_uri: 'http://127.0.0.1:1/cb', post_logout_redirect_uri: '', scope: 'openid', client_auth: 'none',
        assertion_header: '', assertion_claims: '', pkce: true,
      },
      params: { extra_authorize: { inherited: null, own: [plainParam('prompt', 'login')] }, extra_token: { inherited: null, own: [] } },
      blank: blankParam,
      methods: catalogue[0].auth_methods,
      secret: { holder: { kind: 'setup', id: 's1' }, own: true, inherited: false },
      privateKey: { holder: { kind: 'project', id: 'p1' }, own: true, inherited: false },
      overridden: null,
      folded: false,
      holderNotes: true,
    })
  })

  it.each([
    [false, 'authorization_code', catalogue[0].auth_methods],
    [true, 'client_credentials', clientAuthMethods],
    [false, 'device_code', []],
  ])('offers the methods of the workflow unless validation is ignored (%s, %s)', async (ignore, workflow, methods) => {
    mountCard(configuredRun({ workflow }, { ignore_validation: ignore }))
    await edit()
    expect(wrapper.getComponent(SettingsForm).props('methods')).toEqual(methods)
  })

  it.each([
    ['the project', { has_client_secret: false }, {}, "the project's: used by every setup without its own"],
    ['the setup', {}, { has_client_secret: true }, "this setup's"],
  ])('labels the secret row with whose secret Use and Forget change: %s', async (_, projectFill, setupFill, label) => {
    const p = matchingProject(projectFill)
    mountCard(configuredRun({}, { client_auth: 'client_secret_basic' }), p, setup('s1', setupFill))
    await edit()
    const note = wrapper.get('.holder-note')
    expect(note.text()).toBe(label)
    const use = wrapper.findAll('button').find((b) => b.text() === 'Use')
    expect(use.attributes('aria-describedby')).toBe(note.attributes('id'))
  })

  it('shows the editor’s rows and the discovery field in fields mode', async () => {
    mountCard()
    await edit()
    expect(wrapper.findAll('.step-body > .row').at(0).findAll('*').map((e) => e.text())).toEqual([
      "Changes here are this run's only. Later steps send exactly what stands here.", '', 'Edit as JSON', 'Done',
    ])
    expect(wrapper.get('.section-label').text()).toBe('Provider')
    const url = wrapper.get('input[aria-label="Issuer or well-known URL"]')
    expect([url.attributes('placeholder'), url.element.value, url.classes()]).toEqual(['Issuer or well-known URL', 'https://op.test', ['mono']])
    expect(button('Fetch well-known').element.disabled).toBe(false)
    expect(wrapper.get('label.check').text()).toBe('Ignore validation for this run')
  })

  it('sends the whole configuration with each change, changes made before an answer adding up', async () => {
    const pending = deferred()
    bridge.on('update_run_config', () => pending.promise)
    const r = configuredRun()
    mountCard(r)
    await edit()
    await wrapper.getComponent(EndpointFields).vm.$emit('update', { ...op, jwks_uri: 'https://op.test/jwks' })
    await wrapper.getComponent(SettingsForm).vm.$emit('set', 'scope', 'openid email')
    expect(lastConfig()).toEqual({ runId: 'r1', config: { ...r.config, jwks_uri: 'https://op.test/jwks', scope: 'openid email' } })
    expect(button('Fetching…').element.disabled).toBe(true)
    const answered = configuredRun({}, { jwks_uri: 'https://op.test/jwks', scope: 'openid email' })
    pending.resolve(answered)
    await flushPromises()
    expect(workspace.landed).toEqual([['run', answered], ['run', answered]])
  })

  it('puts a failed change in the banner and sends it again with the next, and puts the ignore box back', async () => {
    bridge.on('update_run_config', () => { throw appError('not_live', 'this run was read back from disk') })
    const r = configuredRun()
    mountCard(r)
    await edit()
    const box = wrapper.get('label.check input')
    await box.setValue(true)
    await flushPromises()
    expect(wrapper.get('.step-body > .error-banner').text()).toBe('this run was read back from disk')
    expect(box.element.checked).toBe(false)
    await wrapper.getComponent(SettingsForm).vm.$emit('params', 'extra_token', [plainParam('a', 'b')])
    await flushPromises()
    expect(lastConfig().config).toEqual({ ...r.config, ignore_validation: true, extra_token: [plainParam('a', 'b')] })
    expect(workspace.landed).toEqual([])
  })

  it('fetches the discovery document with the text as typed, from the button or on Enter even when blank or pending', async () => {
    const pending = deferred()
    bridge.on('discover_run', () => pending.promise)
    mountCard()
    await edit()
    const url = wrapper.get('input[aria-label="Issuer or well-known URL"]')
    await url.setValue(' https://op.test/ ')
    await button('Fetch well-known').trigger('click')
    expect(button('Fetching…').element.disabled).toBe(true)
    await url.setValue('   ')
    await url.trigger('keyup', { key: 'Enter' })
    expect(bridge.calls.filter((c) => c.name === 'discover_run').map((c) => c.args)).toEqual([
      { runId: 'r1', url: ' https://op.test/ ' }, { runId: 'r1', url: '   ' },
    ])
    pending.reject(appError('invalid_input', 'enter the issuer or the well-known URL'))
    await flushPromises()
    expect(wrapper.get('.step-body > .error-banner').text()).toBe('enter the issuer or the well-known URL')
    expect(button('Fetch well-known').element.disabled).toBe(true)
  })

  it('has one busy state for all its actions, which ends with the first of them to finish', async () => {
    const change = deferred()
    const fetch = deferred()
    bridge.on('update_run_config', () => change.promise)
    bridge.on('discover_run', () => fetch.promise)
    mountCard()
    await edit()
    await wrapper.get('label.check input').setValue(true)
    expect(button('Fetching…').element.disabled).toBe(true)
    expect(wrapper.get('.step-summary').text()).toBe('working…')
    await wrapper.get('input[aria-label="Issuer or well-known URL"]').trigger('keyup', { key: 'Enter' })
    const answered = configuredRun({}, { ignore_validation: true })
    change.resolve(answered)
    await flushPromises()
    expect(button('Fetch well-known').element.disabled).toBe(false)
    expect(wrapper.get('.step-summary').text()).toBe('')
    fetch.resolve(answered)
    await flushPromises()
    expect(workspace.landed).toEqual([['run', answered], ['run', answered]])
  })

  it('lets its discovery field follow the run’s URL, except to an empty one or while an action is pending', async () => {
    mountCard()
    await edit()
    const url = () => wrapper.get('input[aria-label="Issuer or well-known URL"]').element.value
    await wrapper.setProps({ run: configuredRun({ discovery_url: 'https://other.test' }) })
    expect(url()).toBe('https://other.test')
    await wrapper.setProps({ run: configuredRun({ discovery_url: '' }) })
    expect(url()).toBe('https://other.test')
    bridge.on('update_run_config', () => new Promise(() => {}))
    await wrapper.get('label.check input').setValue(true)
    await wrapper.setProps({ run: configuredRun({ discovery_url: 'https://third.test' }) })
    expect(url()).toBe('https://other.test')
  })

  describe('the JSON editor', () => {
    const area = () => wrapper.get('textarea[aria-label="The run\'s configuration as JSON"]')

    it('fills with the run’s configuration in its own key order, and keeps its text and mode over Done and new runs', async () => {
      const r = configuredRun()
      mountCard(r)
      await edit()
      await button('Edit as JSON').trigger('click')
      expect(area().element.value).toBe(JSON.stringify(r.config, null, 2))
      expect(area().attributes()).toMatchObject({ rows: '16', spellcheck: 'false' })
      expect(Object.keys(JSON.parse(area().element.value))).toEqual(Object.keys(r.config))
      await typeInto(area(), '{"scope": "typed"}')
      await wrapper.setProps({ run: configuredRun({}, { scope: 'answered' }) })
      expect(area().element.value).toBe('{"scope": "typed"}')
      await button('Done').trigger('click')
      await edit()
      expect(area().element.value).toBe('{"scope": "typed"}')
      await button('Edit as fields').trigger('click')
      expect(wrapper.findComponent(SettingsForm).exists()).toBe(true)
      expect(bridge.calls).toEqual([])
    })

    it.each([
      ['an array', '[1]', 'The config must be a JSON object.'],
      ['null', 'null', 'The config must be a JSON object.'],
      ['a number', '5', 'The config must be a JSON object.'],
    ])('refuses %s', async (_, text, banner) => {
      mountCard()
      await edit()
      await button('Edit as JSON').trigger('click')
      await typeInto(area(), text)
      await button('Apply').trigger('click')
      await flushPromises()
      expect(wrapper.get('.step-body > .error-banner').text()).toBe(banner)
      expect(bridge.calls).toEqual([])
    })

    it('refuses text that is not JSON with the parser’s own words', async () => {
      mountCard()
      await edit()
      await button('Edit as JSON').trigger('click')
      await typeInto(area(), '{"scope": "x"')
      await button('Apply').trigger('click')
      await flushPromises()
      expect(wrapper.get('.step-body > .error-banner').text()).toMatch(/^The config is not valid JSON: .+/)
    })

    it('applies the keys the configuration has, whatever their type, and ignores the others', async () => {
      bridge.on('update_run_config', () => { throw 'command `update_run_config`: argument `config`: scope: not a text' })
      const r = configuredRun()
      mountCard(r)
      await edit()
      await button('Edit as JSON').trigger('click')
      await typeInto(area(), '{"scope": null, "client_auth": 5, "pkce": false, "unknown": 1}')
      await button('Apply').trigger('click')
      await flushPromises()
      expect(lastConfig()).toEqual({ runId: 'r1', config: { ...r.config, scope: null, client_auth: 5 } })
      expect(wrapper.get('.step-body > .error-banner').text()).toBe('command `update_run_config`: argument `config`: scope: not a text')
    })
  })

  describe('saving back', () => {
    it('offers both targets while the run differs, and hands the answered project to the frame', async () => {
      const saved = matchingProject({ name: 'Saved' })
      bridge.on('save_run_config', () => saved)
      mountCard(configuredRun({}, { scope: 'openid email' }))
      const row = wrapper.findAll('.step-body > .row').at(-1)
      expect(row.findAll('*').map((e) => e.text())).toEqual(["This run's settings differ from what new runs start with.", '', 'Save to the setup', 'Save to the project'])
      expect(row.findAll('button').map((b) => b.attributes('title'))).toEqual([
        'The setup overrides what differs from the project', "The project takes the run's settings; the setup then overrides nothing",
      ])
      await button('Save to the setup').trigger('click')
      await button('Save to the project').trigger('click')
      await flushPromises()
      expect(bridge.calls.map((c) => c.args)).toEqual([{ runId: 'r1', target: 'setup' }, { runId: 'r1', target: 'project' }])
      expect(workspace.landed).toEqual([['project', saved], ['project', saved]])
    })

    it.each([
      ['a run that does not differ', configuredRun(), true],
      ['a run read back from disk', configuredRun({ live: false }, { scope: 'openid email' }), false],
    ])('offers nothing for %s', (_, r, live) => {
      mountCard(r)
      expect(button('Save to the setup')).toBeUndefined()
      expect(button('Edit for this run') !== undefined).toBe(live)
    })
  })

  it('shows the step’s checks and its discovery document, folded, indented when it is JSON', async () => {
    const checks = [{ name: 'validation ignored', status: 'warn', detail: 'client_id is empty' }]
    const r = configuredRun()
    r.steps[0] = step('configure', { status: 'ok', checks, response: { status: 200, ms: 14, content_type: 'application/json', body: '{"issuer":"https://op.test"}' } })
    mountCard(r)
    expect(wrapper.getComponent(ChecksList).props('checks')).toEqual(checks)
    const details = wrapper.get('details.detail')
    expect(details.attributes('open')).toBeUndefined()
    expect(details.get('summary').text()).toBe('Discovery document (200 in 14 ms)')
    expect(details.get('pre').element.textContent).toBe('{\n  "issuer": "https://op.test"\n}')
    r.steps[0] = step('configure', { status: 'failed', response: { status: 404, ms: 3, content_type: 'text/html', body: '<h1>Not Found</h1>' } })
    await wrapper.setProps({ run: { ...r }, step: r.steps[0] })
    expect(wrapper.get('details pre').element.textContent).toBe('<h1>Not Found</h1>')
    expect(wrapper.find('h1').exists()).toBe(false)
  })

  it('lands the answer to a key entered in its form, and shows a refusal as a toast', async () => {
    const answered = matchingProject({ has_private_key: true })
    const answers = [() => answered, () => { throw appError('invalid_input', 'the text is not a private key in PEM') }]
    bridge.on('set_private_key', () => answers.shift()())
    mountCard(configuredRun({}, { client_auth: 'private_key_jwt' }))
    await edit()
    for (const pem of ['-----BEGIN PRIVATE KEY-----', 'not a key']) {
      await wrapper.get('textarea[id$="-key"]').setValue(pem)
      await button('Use').trigger('click')
      await flushPromises()
    }
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { holder: { kind: 'project', id: 'p1' }, pem: '-----BEGIN PRIVATE KEY-----' }, { holder: { kind: 'project', id: 'p1' }, pem: 'not a key' },
    ])
    expect(workspace.landed).toEqual([['project', answered]])
    expect(toastList.value.map((t) => [t.kind, t.text])).toEqual([['error', 'the text is not a private key in PEM']])
  })

  it('keeps the editor and its mode when folded, and loses what the body held', async () => {
    mountCard()
    await edit()
    await button('Edit as JSON').trigger('click')
    await wrapper.get('.step-header').trigger('click')
    expect(wrapper.find('textarea').exists()).toBe(false)
    await wrapper.get('.step-header').trigger('click')
    expect(wrapper.find('textarea').exists()).toBe(true)
  })
})
