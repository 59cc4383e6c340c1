import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import ProjectPage from '../src/components/ProjectPage.vue'
import SetupPage from '../src/components/SetupPage.vue'
import SettingsForm from '../src/components/SettingsForm.vue'
import EndpointFields from '../src/components/EndpointFields.vue'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { toastList } from '../src/stores/toasts.js'
import { settingGroups, blankParam, blankSharedParam, clientAuthMethods, plainParam } from '../src/services/settings.js'
import { runTime } from '../src/services/time.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { typeInto } from './support/typing.js'
import { catalogue, project, setup, clientSettings, overrides, endpoints, runSummary } from './support/fixtures.js'
import { landingStore } from './support/workspace.js'

const toasts = () => toastList.value.map(({ kind, text }) => `${kind}:${text}`)

describe('ProjectPage', () => {
  let bridge
  let wrapper
  let workspace

  function mountPage(fill = {}) {
    workspace = landingStore()
    wrapper = mount(ProjectPage, { attachTo: document.body, global: workspace.global, props: { project: project('p1', { name: 'Demo', ...fill }) } })
    return wrapper
  }
  const urlField = () => wrapper.get('input[aria-label="Issuer or well-known URL"]')
  const fetchButton = () => urlField().element.nextElementSibling
  const hint = () => urlField().element.parentElement.nextElementSibling

  beforeEach(() => {
    workflowCatalogue.value = catalogue
    toastList.value = []
    bridge = installFakeBridge()
  })

  afterEach(() => {
    wrapper.unmount()
    bridge.uninstall()
  })

  it('shows the header, the discovery row, the endpoints, the settings and the setups', () => {
    mountPage({ setups: [setup('s1', { name: 'Web app' }), setup('s2', { name: 'Robot', workflow: 'client_credentials' })] })
    expect(wrapper.get('.page-header').findAll('h2, .chip, button').map((el) => el.text())).toEqual(['Demo', 'OIDC', 'Export…'])
    expect(wrapper.findAll('h3').map((h) => h.text())).toEqual(['Discovery', 'Endpoints', 'Settings', 'Setups'])
    expect(urlField().classes()).toContain('mono')
    expect(urlField().attributes('placeholder')).toMatch(/^https:\/\//)
    expect(wrapper.findAll('.list-row').map((row) => row.findAll('span').map((s) => s.text()))).toEqual([
      ['Web app', 'Authorization code'], ['Robot', 'M2M (client credentials)'],
    ])
    expect(wrapper.findAll('.list ~ .row button').map((b) => b.text())).toEqual([
      'New setup: Authorization code', 'New setup: S2S (JWT bearer)', 'New setup: M2M (client credentials)',
    ])
  })

  it('gives the settings form every setting of the project, folded', () => {
    const settings = clientSettings({ extra_token: [{ id: 'x', name: 'resource', value: 'r' }] })
    mountPage({ settings, has_private_key: true })
    expect(wrapper.getComponent(SettingsForm).props()).toEqual({
      groups: settingGroups(catalogue),
      values: settings,
      params: { extra_authorize: { inherited: null, own: [] }, extra_token: { inherited: null, own: settings.extra_token } },
      blank: blankSharedParam,
      methods: clientAuthMethods,
      secret: { holder: { kind: 'project', id: 'p1' }, own: false, inherited: false },
      privateKey: { holder: { kind: 'project', id: 'p1' }, own: true, inherited: false },
      overridden: null,
      folded: true,
      holderNotes: false,
    })
    expect(wrapper.getComponent(EndpointFields).props()).toEqual({ config: endpoints(), discovered: {} })
  })

  it.each([
    [{}, 'The issuer or the well-known URL. Fetching replaces every endpoint below with what the provider names.'],
    [{ issuer: 'a', authorization_endpoint: 'b', token_endpoint: 'c', userinfo_endpoint: 'd', jwks_uri: 'e', end_session_endpoint: 'f' },
      'The issuer or the well-known URL. Fetching replaces every endpoint below with what the provider names; 6 were discovered last time.'],
  ])('writes the hint for what was discovered (%#)', (discovered, text) => {
    mountPage({ discovered })
    expect(hint().textContent.replace(/\s+/g, ' ').trim()).toBe(text)
  })

  it.each([
    ['an empty token endpoint', endpoints(), true],
    ['a token endpoint', endpoints({ token_endpoint: 'https://op.test/token' }), false],
  ])('styles the fetch button as the accent for %s', (_, config, primary) => {
    mountPage({ config })
    expect(fetchButton().classList.contains('primary')).toBe(primary)
  })

  it('fetches with the text as typed, shows Fetching… while pending, then follows the stored URL', async () => {
    const answer = deferred()
    bridge.on('discover_project', () => answer.promise)
    mountPage()
    expect(fetchButton().disabled).toBe(true)
    await urlField().setValue(' http://127.0.0.1:4444/ ')
    expect(fetchButton().disabled).toBe(false)
    fetchButton().click()
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'discover_project', args: { id: 'p1', url: ' http://127.0.0.1:4444/ ' } }])
    expect([fetchButton().textContent.trim(), fetchButton().disabled]).toEqual(['Fetching…', true])
    await wrapper.setProps({ project: project('p1', { discovery_url: 'https://other.test' }) })
    expect(urlField().element.value).toBe(' http://127.0.0.1:4444/ ')
    const discovered = project('p1', { discovery_url: 'http://127.0.0.1:4444/', config: endpoints({ token_endpoint: 't' }) })
    answer.resolve(discovered)
    await flushPromises()
    expect(workspace.landed).toEqual([['project', discovered]])
    expect(urlField().element.value).toBe('http://127.0.0.1:4444/')
    expect(fetchButton().textContent.trim()).toBe('Fetch well-known')
  })

  it('fetches on releasing Enter even in a blank field, and shows the refusal in place of the hint', async () => {
    bridge.on('discover_project', () => { throw appError('invalid_input', 'enter the issuer or the well-known URL') })
    mountPage()
    await urlField().setValue('   ')
    await urlField().trigger('keydown', { key: 'Enter' })
    expect(bridge.calls).toEqual([])
    await urlField().trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'discover_project', args: { id: 'p1', url: '   ' } }])
    expect([hint().className, hint().textContent]).toEqual(['error-text wrap', 'enter the issuer or the well-known URL'])
    expect(urlField().element.value).toBe('   ')
    expect(workspace.landed).toEqual([])
    expect(toasts()).toEqual([])
  })

  it('starts a second fetch with Enter while one is pending', async () => {
    const pending = deferred()
    bridge.on('discover_project', () => pending.promise)
    mountPage({ discovery_url: 'https://op.test' })
    fetchButton().click()
    await urlField().trigger('keyup', { key: 'Enter' })
    expect(bridge.names()).toEqual(['discover_project', 'discover_project'])
    pending.resolve(project('p1'))
    await flushPromises()
  })

  it('clears the error when the next fetch starts', async () => {
    const answers = [Promise.reject(appError('failed', 'the provider answered 404 Not Found')), deferred().promise]
    bridge.on('discover_project', () => answers.shift())
    mountPage({ discovery_url: 'https://op.test' })
    fetchButton().click()
    await flushPromises()
    expect(hint().textContent).toBe('the provider answered 404 Not Found')
    fetchButton().click()
    await flushPromises()
    expect(hint().className).toBe('dim small')
  })

  it('stores an endpoint edit with the stored discovery URL, not the typed one', async () => {
    const stored = project('p1', { discovery_url: 'https://stored.test' })
    bridge.on('update_project_config', () => stored)
    mountPage({ discovery_url: 'https://stored.test' })
    await typeInto(urlField(), 'https://typed.test')
    const issuer = wrapper.getComponent(EndpointFields).get('input')
    await issuer.setValue('https://op.test')
    await flushPromises()
    expect(bridge.calls).toEqual([{ name: 'update_project_config', args: { id: 'p1', discoveryUrl: 'https://stored.test', config: endpoints({ issuer: 'https://op.test' }) } }])
    expect(workspace.landed).toEqual([['project', stored]])
    expect(urlField().element.value).toBe('https://typed.test')
  })

  it('sends the whole settings with each change, and a failed change again with the next', async () => {
    const answers = [Promise.reject('invalid type: string "x", expected a boolean'), project('p1')]
    bridge.on('update_project_settings', () => answers.shift())
    mountPage()
    const form = wrapper.getComponent(SettingsForm)
    await form.vm.$emit('set', 'client_id', 'app')
    await flushPromises()
    expect(toasts()).toEqual(['error:invalid type: string "x", expected a boolean'])
    await form.vm.$emit('params', 'extra_token', [blankSharedParam()])
    await flushPromises()
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { id: 'p1', settings: clientSettings({ client_id: 'app' }) },
      { id: 'p1', settings: clientSettings({ client_id: 'app', extra_token: [{ id: '', name: '', value: '' }] }) },
    ])
    expect(workspace.landed).toEqual([['project', project('p1')]])
  })

  it('sends back keys of the settings that it does not know', async () => {
    bridge.on('update_project_settings', () => project('p1'))
    mountPage({ settings: { ...clientSettings(), later_field: { kept: [1, 2] } } })
    await wrapper.getComponent(SettingsForm).vm.$emit('set', 'scope', 'openid')
    await flushPromises()
    expect(bridge.calls[0].args.settings).toEqual({ ...clientSettings({ scope: 'openid' }), later_field: { kept: [1, 2] } })
  })

  it('drops a failed change once the project changes', async () => {
    bridge.on('update_project_settings', () => { throw 'nope' })
    mountPage()
    const form = wrapper.getComponent(SettingsForm)
    await form.vm.$emit('set', 'client_id', 'app')
    await flushPromises()
    await wrapper.setProps({ project: project('p1', { name: 'Demo', settings: clientSettings({ scope: 'openid' }) }) })
    await form.vm.$emit('set', 'redirect_uri', 'https://rp.test/cb')
    await flushPromises()
    expect(bridge.calls[1].args.settings).toEqual(clientSettings({ scope: 'openid', redirect_uri: 'https://rp.test/cb' }))
  })

  it('puts the method select back in step after a failed change', async () => {
    bridge.on('update_project_settings', () => { throw appError('failed', 'could not write /d/projects.json: disk full') })
    mountPage()
    const select = wrapper.get('select')
    await select.setValue('client_secret_post')
    await flushPromises()
    expect(select.element.value).toBe('none')
    expect(toasts()).toEqual(['error:could not write /d/projects.json: disk full'])
  })

  it('lands the answer to a secret entered in its form, and shows a refusal as a toast', async () => {
    const answer = project('p1', { has_client_secret: true })
    const answers = [() => answer, () => { throw appError('not_found', 'no project with id p1') }]
    bridge.on('set_client_secret', () => answers.shift()())
    mountPage({ settings: clientSettings({ client_auth: 'client_secret_post' }) })
    const secret = wrapper.get('input[type=password]')
    for (const text of ['s3cret', 'again']) {
      await secret.setValue(text)
      await secret.trigger('keydown', { key: 'Enter' })
      await flushPromises()
    }
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { holder: { kind: 'project', id: 'p1' }, secret: 's3cret' }, { holder: { kind: 'project', id: 'p1' }, secret: 'again' },
    ])
    expect(workspace.landed).toEqual([['project', answer]])
    expect(toasts()).toEqual(['error:no project with id p1'])
  })

  it.each([
    ['a setup row', (w) => w.findAll('.list-row')[0].trigger('click'), 'open-setup', ['p1s1']],
    ['a New setup button', (w) => w.findAll('.list ~ .row button')[2].trigger('click'), 'new-setup', ['client_credentials']],
    ['Export…', (w) => w.get('.page-header button').trigger('click'), 'export', []],
  ])('raises an event for %s', async (_, act, event, args) => {
    mountPage()
    await act(wrapper)
    expect(wrapper.emitted(event)).toEqual([args])
  })
})

describe('SetupPage', () => {
  let bridge
  let wrapper
  let workspace
  const shared = [{ id: 'a', name: 'prompt', value: 'login' }, { id: 'b', name: 'audience', value: 'api' }]

  function mountPage({ projectFill = {}, setupFill = {}, runs = [] } = {}) {
    const own = setup('s1', { name: 'Web app', ...setupFill })
    const owner = project('p1', { name: 'Demo', setups: [own], ...projectFill })
    workspace = landingStore()
    wrapper = mount(SetupPage, { attachTo: document.body, global: workspace.global, props: { project: owner, setup: own, runs } })
    return wrapper
  }
  const ignoreBox = () => wrapper.get('label.check input')
  const problems = () => wrapper.find('ul')

  beforeEach(() => {
    workflowCatalogue.value = catalogue
    toastList.value = []
    bridge = installFakeBridge()
  })

  afterEach(() => {
    wrapper.unmount()
    bridge.uninstall()
  })

  it('shows the header, the validation box and the settings', () => {
    mountPage()
    expect(wrapper.get('.page-header').findAll('h2, .chip, button').map((el) => [el.text(), el.classes()])).toEqual([
      ['Web app', []], ['Authorization code', ['chip']], ['New run', ['primary']],
    ])
    expect(wrapper.get('.page > p').text()).toBe("A way of using Demo: a workflow, and what it changes of the project's settings. New runs start from what stands here.")
    expect(wrapper.findAll('h3').map((h) => h.text())).toEqual(['Validation', 'Settings'])
    expect(wrapper.get('label.check').text()).toBe('Ignore validation')
  })

  it('gives the form the resolved values, what is overridden, the inherited lists and the secret states', () => {
    mountPage({
      projectFill: { settings: clientSettings({ client_id: 'app', extra_authorize: shared }), has_client_secret: true },
      setupFill: {
        overrides: overrides({ scope: '', pkce: false, extra_authorize: { disabled: ['b'], added: [plainParam('acr_values', 'mfa')] } }),
        has_private_key: true,
      },
    })
    const props = wrapper.getComponent(SettingsForm).props()
    expect(props.values).toEqual({
      client_id: 'app', redirect_uri: '', post_logout_redirect_uri: '', scope: '', client_auth: 'none',
      assertion_header: clientSettings().assertion_header, assertion_claims: '', pkce: false,
    })
    expect(props.overridden).toEqual(['scope', 'pkce'])
    expect(props.params).toEqual({
      extra_authorize: {
        inherited: [{ id: 'a', name: 'prompt', value: 'login', enabled: true }, { id: 'b', name: 'audience', value: 'api', enabled: false }],
        own: [plainParam('acr_values', 'mfa')],
      },
      extra_token: { inherited: [], own: [] },
    })
    expect(props.secret).toEqual({ holder: { kind: 'setup', id: 's1' }, own: false, inherited: true })
    expect(props.privateKey).toEqual({ holder: { kind: 'setup', id: 's1' }, own: true, inherited: false })
    expect(props.blank).toBe(blankParam)
    expect(props.methods).toEqual(catalogue[0].auth_methods)
    expect(props.folded).toBe(false)
  })

  it('marks every value inherited for a setup that overrides nothing', () => {
    mountPage()
    expect(wrapper.getComponent(SettingsForm).props('overridden')).toEqual([])
  })

  describe('problems', () => {
    it('lists what a client-credentials setup lacks in the warning colour', () => {
      mountPage({ setupFill: { workflow: 'client_credentials' }, projectFill: { settings: clientSettings({ client_id: 'robot' }) } })
      expect(problems().classes()).toEqual(['small', 'warn-text'])
      expect(problems().findAll('li').map((li) => li.text())).toEqual([
        'token_endpoint is empty', 'client authentication "none" is not one this workflow allows',
      ])
    })

    it('lets the problems through, dim, and offers every method while validation is ignored', () => {
      mountPage({ setupFill: { workflow: 'client_credentials', ignore_validation: true } })
      expect(problems().classes()).toEqual(['small', 'dim'])
      expect(problems().findAll('li').map((li) => li.text())).toEqual([
        'token_endpoint is empty: let through', 'client_id is empty: let through',
        'client authentication "none" is not one this workflow allows: let through',
      ])
      expect(ignoreBox().element.checked).toBe(true)
      expect(wrapper.getComponent(SettingsForm).props('methods')).toEqual(clientAuthMethods)
    })

    it('takes the endpoints from the project and the client from the resolution', () => {
      mountPage({
        projectFill: { config: endpoints({ authorization_endpoint: 'a', token_endpoint: 't' }), settings: clientSettings({ client_id: 'c' }) },
        setupFill: { overrides: overrides({ redirect_uri: '  ' }) },
      })
      expect(problems().findAll('li').map((li) => li.text())).toEqual(['redirect_uri is empty'])
    })

    it('shows none for a complete setup', () => {
      mountPage({
        projectFill: { config: endpoints({ authorization_endpoint: 'a', token_endpoint: 't' }), settings: clientSettings({ client_id: 'c', redirect_uri: 'r' }) },
      })
      expect(problems().exists()).toBe(false)
    })
  })

  it('shows a workflow the catalogue lacks by its id, with no problems, groups or methods', () => {
    mountPage({ setupFill: { workflow: 'device_code' } })
    expect(wrapper.get('.chip').text()).toBe('device_code')
    expect(problems().exists()).toBe(false)
    expect(wrapper.getComponent(SettingsForm).props('groups')).toEqual([])
    expect(wrapper.getComponent(SettingsForm).props('methods')).toEqual([])
  })

  describe('changes', () => {
    beforeEach(() => {
      bridge.on('update_setup_overrides', () => project('p1'))
    })
    const sent = () => bridge.calls.map((c) => c.args)

    const before = () => overrides({ client_id: 'app', scope: 'x', extra_token: { disabled: ['b'], added: [] } })

    it.each([
      ['a set', (f) => f.vm.$emit('set', 'scope', 'openid'), { scope: 'openid' }],
      ['a set of a value equal to the project’s', (f) => f.vm.$emit('set', 'client_auth', 'none'), { client_auth: 'none' }],
      ['a reset', (f) => f.vm.$emit('reset', 'client_id'), { client_id: null }],
      ['new own rows', (f) => f.vm.$emit('params', 'extra_token', [plainParam('resource', 'r')]), { extra_token: { disabled: ['b'], added: [plainParam('resource', 'r')] } }],
      ['a shared parameter switched off', (f) => f.vm.$emit('toggle', 'extra_token', 'a', false), { extra_token: { disabled: ['b', 'a'], added: [] } }],
      ['a shared parameter switched off again', (f) => f.vm.$emit('toggle', 'extra_token', 'b', false), { extra_token: { disabled: ['b'], added: [] } }],
      ['a shared parameter switched on', (f) => f.vm.$emit('toggle', 'extra_token', 'b', true), { extra_token: { disabled: [], added: [] } }],
    ])('sends the whole overrides for %s', async (_, act, change) => {
      mountPage({ projectFill: { settings: clientSettings({ extra_token: shared }) }, setupFill: { overrides: before() } })
      await act(wrapper.getComponent(SettingsForm))
      await flushPromises()
      expect(sent()).toEqual([{ setupId: 's1', overrides: { ...before(), ...change } }])
      expect(workspace.landed).toEqual([['project', project('p1')]])
    })

    it('sends back keys of the overrides that it does not know', async () => {
      mountPage({ setupFill: { overrides: { ...overrides(), later_field: 'kept' } } })
      await wrapper.getComponent(SettingsForm).vm.$emit('reset', 'scope')
      await flushPromises()
      expect(sent()).toEqual([{ setupId: 's1', overrides: { ...overrides(), later_field: 'kept' } }])
    })

    it('sends a reset of scope as null', async () => {
      mountPage({ setupFill: { overrides: overrides({ scope: 'openid' }) } })
      await wrapper.getComponent(SettingsForm).vm.$emit('reset', 'scope')
      await flushPromises()
      expect(sent()).toEqual([{ setupId: 's1', overrides: overrides() }])
    })

    it('sends a failed change again with the next one', async () => {
      const answers = [Promise.reject(appError('not_found', 'no setup with id s1')), project('p1')]
      bridge.on('update_setup_overrides', () => answers.shift())
      mountPage()
      const form = wrapper.getComponent(SettingsForm)
      await form.vm.$emit('set', 'client_id', 'app')
      await flushPromises()
      await form.vm.$emit('set', 'scope', 'openid')
      await flushPromises()
      expect(sent()[1].overrides).toEqual(overrides({ client_id: 'app', scope: 'openid' }))
      expect(toastList.value.map((t) => t.text)).toEqual(['no setup with id s1'])
    })

    it('a failed call puts the controls back in step: each shows the choice while its call is pending', async () => {
      const calls = [deferred(), deferred(), deferred()]
      bridge.on('update_setup_overrides', (_, n) => calls[n - 1].promise)
      mountPage({ projectFill: { settings: clientSettings({ extra_authorize: shared }) } })
      const form = wrapper.getComponent(SettingsForm)
      const method = form.get('select')
      const pkce = form.findAll('input[type=checkbox]').find((box) => box.attributes('aria-label') === undefined)
      const audience = form.get('input[aria-label="Send audience"]')
      const shown = () => [method.element.value, pkce.element.checked, audience.element.checked]
      await method.setValue('private_key_jwt')
      await pkce.setValue(false)
      await audience.setValue(false)
      const switchedOff = { extra_authorize: { disabled: ['b'], added: [] } }
      expect(bridge.calls.map((c) => c.args.overrides)).toEqual([
        overrides({ client_auth: 'private_key_jwt' }), overrides({ client_auth: 'private_key_jwt', pkce: false }),
        overrides({ client_auth: 'private_key_jwt', pkce: false, ...switchedOff }),
      ])
      expect(shown()).toEqual(['private_key_jwt', false, false])
      calls[0].reject(appError('failed', 'could not write /d/projects.json: disk full'))
      await flushPromises()
      expect(shown()).toEqual(['none', false, false])
      calls[1].reject(appError('failed', 'could not write /d/projects.json: disk full'))
      calls[2].reject(appError('failed', 'could not write /d/projects.json: disk full'))
      await flushPromises()
      expect(shown()).toEqual(['none', true, true])
      expect(toastList.value).toHaveLength(3)
      expect(workspace.landed).toEqual([])
    })

    it('puts a shared parameter’s switch back after a failed change', async () => {
      bridge.on('update_setup_overrides', () => { throw 'unknown command update_setup_overrides' })
      mountPage({ projectFill: { settings: clientSettings({ extra_authorize: shared }) } })
      const box = wrapper.get('input[aria-label="Send audience"]')
      await box.setValue(false)
      await flushPromises()
      expect(box.element.checked).toBe(true)
    })
  })

  describe('Ignore validation', () => {
    it.each([
      [false, true],
      [true, false],
    ])('sends the box’s new state (%s → %s)', async (from, to) => {
      bridge.on('set_ignore_validation', () => project('p1'))
      mountPage({ setupFill: { ignore_validation: from } })
      await ignoreBox().setValue(to)
      await flushPromises()
      expect(bridge.calls).toEqual([{ name: 'set_ignore_validation', args: { setupId: 's1', ignore: to } }])
      expect(workspace.landed).toEqual([['project', project('p1')]])
    })

    it('is back in step with the setup after a failed call', async () => {
      bridge.on('set_ignore_validation', () => { throw appError('failed', 'a lock was poisoned by an earlier panic: restart Kestrelix') })
      mountPage()
      await ignoreBox().setValue(true)
      await flushPromises()
      expect(ignoreBox().element.checked).toBe(false)
      expect(toastList.value.map((t) => t.text)).toEqual(['a lock was poisoned by an earlier panic: restart Kestrelix'])
    })
  })

  describe('recent runs', () => {
    it('lists the five highest run numbers with their start times', async () => {
      const runs = Array.from({ length: 7 }, (_, i) => runSummary(`r${7 - i}`, 's1', 7 - i))
      mountPage({ runs })
      expect(wrapper.findAll('h3').map((h) => h.text())).toContain('Recent runs')
      expect(wrapper.findAll('.list-row').map((row) => row.findAll('span').map((s) => s.text()))).toEqual(
        runs.slice(0, 5).map((r) => [`Run ${r.number}`, runTime(r.started_at)]),
      )
      await wrapper.findAll('.list-row')[1].trigger('click')
      expect(wrapper.emitted('open-run')).toEqual([['r6']])
    })

    it('has no heading while there are no runs', () => {
      mountPage()
      expect(wrapper.findAll('h3').map((h) => h.text())).not.toContain('Recent runs')
    })
  })

  it('raises new-run, also while problems are listed', async () => {
    mountPage({ setupFill: { workflow: 'client_credentials' } })
    const newRun = wrapper.get('.page-header button')
    expect(newRun.attributes('disabled')).toBeUndefined()
    await newRun.trigger('click')
    expect(wrapper.emitted('new-run')).toEqual([[]])
  })
})
