import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import SettingsForm from '../src/components/SettingsForm.vue'
import ParamsEditor from '../src/components/ParamsEditor.vue'
import { workflowCatalogue } from '../src/stores/workflows.js'
import {
  settingGroups, workflowSettingGroups, runSettingGroups, runSecretState, offeredMethods, clientAuthMethods,
  flattenSettings, blankParam, blankSharedParam, plainParam,
} from '../src/services/settings.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { typeInto } from './support/typing.js'
import { catalogue, clientSettings, project, setup, run } from './support/fixtures.js'
import { landingStore } from './support/workspace.js'
import { toastList } from '../src/stores/toasts.js'

const [code, bearer, credentials] = catalogue
const noSecret = (kind = 'project', id = 'p1') => ({ holder: { kind, id }, own: false, inherited: false })
const hint = 'Held in memory only, never written to disk, and asked for again each time Kestrelix starts. A project\'s is used by every setup that has none of its own.'

function values(fill = {}) {
  const settings = clientSettings(fill)
  return flattenSettings(settings, { pkce: settings.pkce })
}

function projectProps(fill = {}) {
  return {
    groups: settingGroups(catalogue),
    values: values(),
    params: { extra_authorize: { inherited: null, own: [] }, extra_token: { inherited: null, own: [] } },
    blank: blankSharedParam,
    methods: clientAuthMethods,
    secret: noSecret(),
    privateKey: noSecret(),
    folded: true,
    ...fill,
  }
}

function setupProps(workflow, fill = {}) {
  return {
    groups: workflowSettingGroups(catalogue, workflow.id),
    values: values(),
    params: { extra_authorize: { inherited: [], own: [] }, extra_token: { inherited: [], own: [] } },
    blank: blankParam,
    methods: workflow.auth_methods,
    secret: noSecret('setup', 's1'),
    privateKey: noSecret('setup', 's1'),
    overridden: [],
    ...fill,
  }
}

describe('SettingsForm', () => {
  let wrapper
  let bridge
  let workspace

  function mountForm(props) {
    workspace = landingStore()
    wrapper = mount(SettingsForm, { attachTo: document.body, global: workspace.global, props })
    return wrapper
  }

  // Each grid row as label text → the kind of control and the text of its origin column.
  function rowsOf(group) {
    const cells = [...group.find('.fields').element.children]
    const rows = []
    for (let i = 0; i < cells.length; i += 3) {
      const control = cells[i + 1].matches('input, select, textarea') ? cells[i + 1] : cells[i + 1].querySelector('input, select, textarea')
      rows.push([cells[i].textContent.trim(), control ? control.tagName.toLowerCase() + (control.type ? `:${control.type}` : '') : cells[i + 1].textContent.trim(), cells[i + 2].textContent.trim()])
    }
    return rows
  }

  const groups = () => wrapper.findAll('details.settings-group')
  const field = (label) => {
    const labelEl = wrapper.findAll('label').find((l) => l.text() === label)
    return wrapper.get(`[id="${labelEl.attributes('for')}"]`)
  }
  const button = (text, scope = wrapper) => scope.findAll('button').find((b) => b.text() === text)

  beforeEach(() => {
    workflowCatalogue.value = catalogue
    toastList.value = []
    bridge = installFakeBridge()
  })

  afterEach(() => {
    wrapper?.unmount()
    bridge.uninstall()
  })

  describe('groups', () => {
    it('shows the project page three folded groups with their settings', () => {
      mountForm(projectProps())
      expect(groups().map((g) => [g.get('summary').text(), g.attributes('open')])).toEqual([
        ['Settings for code · S2S · M2M', undefined],
        ['Settings for code', undefined],
        ['Settings for S2S', undefined],
      ])
      expect(groups().map(rowsOf)).toEqual([
        [['client_id', 'input:text', ''], ['scope', 'input:text', ''], ['client authentication', 'select:select-one', '']],
        [['redirect_uri', 'input:text', ''], ['post_logout_redirect_uri', 'input:text', ''], ['PKCE (S256)', 'input:checkbox', '']],
        [['assertion header', 'textarea:textarea', ''], ['assertion claims', 'textarea:textarea', ''], ['private key (PEM)', 'textarea:textarea', 'not entered']],
      ])
      expect(groups().map((g) => g.findAll('.section-label').map((l) => l.text()))).toEqual([
        ['Extra parameters of the token requests'],
        ['Extra parameters of the authorization request (prompt, acr_values, audience…)'],
        [],
      ])
    })

    it.each([
      [code, ['Settings for code · S2S · M2M', 'Settings for code']],
      [credentials, ['Settings for code · S2S · M2M']],
      [bearer, ['Settings for code · S2S · M2M', 'Settings for S2S']],
    ])('shows a setup of %s its groups, open', (workflow, headers) => {
      mountForm(setupProps(workflow))
      expect(groups().map((g) => [g.get('summary').text(), g.attributes('open')])).toEqual(headers.map((h) => [h, '']))
    })

    it('keeps a box as the user left it when the values change', async () => {
      mountForm(projectProps())
      const box = groups()[1]
      box.element.open = true
      await box.trigger('toggle')
      await wrapper.setProps({ values: values({ client_id: 'app' }) })
      expect(groups()[1].element.open).toBe(true)
      expect(groups()[0].element.open).toBe(false)
    })

    it('shows a labelled field per text setting with its placeholder, each label focusing it', () => {
      mountForm(setupProps(code))
      expect(['client_id', 'redirect_uri', 'post_logout_redirect_uri', 'scope'].map((key) => field(key).attributes('placeholder'))).toEqual([
        'the client as registered with the provider',
        'exactly as registered; nothing needs to listen there',
        'optional: where a logout sends the browser back, as registered',
        'openid profile email',
      ])
      expect(field('scope').element.value).toBe('openid profile email')
      expect(field('scope').classes()).toContain('mono')
    })
  })

  describe('committing values', () => {
    it.each([
      ['a text field when left after an edit', 'client_id', async (f) => { await typeInto(f, '  app ') ; await f.trigger('change') }, ['client_id', '  app ']],
      ['a text field on Enter', 'scope', async (f) => { await typeInto(f, 'openid'); await f.trigger('keydown', { key: 'Enter' }); await f.trigger('change') }, ['scope', 'openid']],
      ['a text area when left after an edit', 'assertion claims', async (f) => { await typeInto(f, '{"aud": "x"'); await f.trigger('change') }, ['assertion_claims', '{"aud": "x"']],
    ])('emits set for %s, untrimmed and unchecked', async (_, label, act, event) => {
      mountForm(projectProps({ folded: false }))
      await act(field(label))
      expect(wrapper.emitted('set')).toEqual([event])
    })

    it('emits nothing while the user types, nor for Enter in a text area', async () => {
      mountForm(projectProps({ folded: false }))
      await typeInto(field('client_id'), 'half')
      await typeInto(field('assertion header'), '{')
      await field('assertion header').trigger('keydown', { key: 'Enter' })
      expect(wrapper.emitted('set')).toBeUndefined()
    })

    it('emits the chosen method and the PKCE flag at once', async () => {
      mountForm(projectProps({ folded: false }))
      await field('client authentication').setValue('client_secret_post')
      await field('PKCE (S256)').setValue(false)
      expect(wrapper.emitted('set')).toEqual([['client_auth', 'client_secret_post'], ['pkce', false]])
    })

    it.each([
      [true, 'a code challenge goes with the authorization request'],
      [false, 'no code challenge'],
    ])('says what PKCE %s means', (pkce, text) => {
      mountForm(setupProps(code, { values: values({ pkce }) }))
      expect(field('PKCE (S256)').element.checked).toBe(pkce)
      expect(field('PKCE (S256)').element.nextElementSibling.textContent).toBe(text)
    })

    it('keeps typing under way in one field when new values change another', async () => {
      mountForm(setupProps(code))
      await typeInto(field('redirect_uri'), 'https://rp.test/cb')
      await wrapper.setProps({ values: values({ client_id: 'stored' }) })
      expect(field('client_id').element.value).toBe('stored')
      expect(field('redirect_uri').element.value).toBe('https://rp.test/cb')
    })

    it('shows a choice until the page’s call for its field settles, then draws the control from the values', async () => {
      mountForm(setupProps(code, {
        params: { extra_authorize: { inherited: [{ id: 'a', name: 'prompt', value: 'login', enabled: true }], own: [] }, extra_token: { inherited: [], own: [] } },
      }))
      const shown = () => [field('client authentication').element.value, field('PKCE (S256)').element.checked, wrapper.get('input[aria-label="Send prompt"]').element.checked]
      await field('client authentication').setValue('private_key_jwt')
      await field('PKCE (S256)').setValue(false)
      await wrapper.get('input[aria-label="Send prompt"]').setValue(false)
      await wrapper.setProps({ values: values({ scope: 'answered' }) })
      expect(shown()).toEqual(['private_key_jwt', false, false])
      wrapper.vm.redraw(['client_auth'])
      await nextTick()
      expect(shown()).toEqual(['none', false, false])
      wrapper.vm.redraw(['pkce', 'extra_authorize'])
      await nextTick()
      expect(shown()).toEqual(['none', true, true])
      await field('PKCE (S256)').setValue(false)
      await wrapper.setProps({ values: values({ pkce: false }) })
      wrapper.vm.redraw(['pkce'])
      await nextTick()
      expect(field('PKCE (S256)').element.checked).toBe(false)
    })
  })

  describe('client authentication', () => {
    const optionTexts = () => field('client authentication').findAll('option').map((o) => [o.text(), o.attributes('disabled') !== undefined])

    it('names every method as the project page offers them', () => {
      mountForm(projectProps())
      expect(optionTexts()).toEqual([
        ['none (a public client, or the assertion is the proof)', false],
        ['client_secret_basic (secret in the Authorization header)', false],
        ['client_secret_post (secret in the form body)', false],
        ['private_key_jwt (an assertion signed with the private key)', false],
      ])
    })

    it('shows a method the setup may not use as a disabled first option', () => {
      mountForm(setupProps(credentials))
      expect(optionTexts()).toEqual([
        ['none: not allowed here', true],
        ['client_secret_post (secret in the form body)', false],
        ['client_secret_basic (secret in the Authorization header)', false],
        ['private_key_jwt (an assertion signed with the private key)', false],
      ])
      expect(field('client authentication').element.value).toBe('none')
    })

    it.each([
      ['none', []],
      ['client_secret_basic', ['client_secret', 'hint']],
      ['client_secret_post', ['client_secret', 'hint']],
      ['private_key_jwt', ['private key (PEM)', 'assertion header', 'hint']],
    ])('places under the select of a code setup, for %s: %j', (method, below) => {
      mountForm(setupProps(code, { values: values({ client_auth: method }) }))
      const rows = rowsOf(groups()[0]).map(([label, control]) => (label === '' ? (control === hint ? 'hint' : control) : label))
      expect(rows.slice(rows.indexOf('client authentication') + 1)).toEqual(below)
    })

    it('places no assertion header under the select on the project page, where the S2S group holds it', () => {
      mountForm(projectProps({ values: values({ client_auth: 'private_key_jwt' }) }))
      expect(rowsOf(groups()[0]).map(([label]) => label)).toEqual(['client_id', 'scope', 'client authentication', 'private key (PEM)', ''])
      expect(rowsOf(groups()[2]).map(([label]) => label)).toEqual(['assertion header', 'assertion claims'])
    })

    it('places the key under the assertion areas, without the hint, when the method is not private_key_jwt', () => {
      mountForm(setupProps(bearer))
      expect(rowsOf(groups()[1]).map(([label]) => label)).toEqual(['assertion header', 'assertion claims', 'private key (PEM)'])
      expect(wrapper.text()).not.toContain('Held in memory only')
    })

    it('commits the assertion header shown under the select', async () => {
      mountForm(setupProps(code, { values: values({ client_auth: 'private_key_jwt' }) }))
      const header = field('assertion header')
      expect([header.attributes('rows'), header.attributes('placeholder'), header.attributes('spellcheck')]).toEqual(['4', '{ "alg": "RS256", "typ": "JWT" }', 'false'])
      await typeInto(header, '{"alg":"ES256"}')
      await header.trigger('change')
      expect(wrapper.emitted('set')).toEqual([['assertion_header', '{"alg":"ES256"}']])
    })
  })

  describe('origin marks', () => {
    function originCell(label) {
      const cells = [...wrapper.findAll('.fields').flatMap((f) => [...f.element.children])]
      const at = cells.findIndex((cell) => cell.tagName === 'LABEL' && cell.textContent.trim() === label)
      return cells[at + 2]
    }

    it('marks overridden fields with a reset button, and the others as inherited', async () => {
      mountForm(setupProps(bearer, { overridden: ['scope', 'client_auth', 'assertion_claims'] }))
      const marks = ['client_id', 'scope', 'client authentication', 'assertion header', 'assertion claims'].map((label) => {
        const cell = originCell(label)
        const resetButton = cell.querySelector('button')
        return [label, cell.textContent.trim(), resetButton?.getAttribute('title') ?? null, field(label).classes().includes('inherited')]
      })
      expect(marks).toEqual([
        ['client_id', 'inherited', null, true],
        ['scope', '↺ overridden', "Take the project's value", false],
        ['client authentication', '↺ overridden', "Take the project's value", false],
        ['assertion header', 'inherited', null, true],
        ['assertion claims', '↺ overridden', null, false],
      ])
      originCell('scope').querySelector('button').click()
      originCell('assertion claims').querySelector('button').click()
      expect(wrapper.emitted('reset')).toEqual([['scope'], ['assertion_claims']])
    })

    it.each([
      [['pkce'], '↺ overridden'],
      [[], 'inherited'],
    ])('marks PKCE by its origin text alone (%j)', (overridden, text) => {
      mountForm(setupProps(code, { overridden }))
      expect(originCell('PKCE (S256)').textContent.trim()).toBe(text)
      expect(originCell('PKCE (S256)').querySelector('button')?.getAttribute('title') ?? null).toBeNull()
      expect(field('PKCE (S256)').classes()).not.toContain('inherited')
    })

    it.each([
      [['assertion_header'], '↺ overridden', false],
      [[], '', true],
    ])('marks the assertion header under the select only when overridden (%j)', (overridden, text, dim) => {
      mountForm(setupProps(code, { values: values({ client_auth: 'private_key_jwt' }), overridden }))
      expect(originCell('assertion header').textContent.trim()).toBe(text)
      expect(field('assertion header').classes().includes('inherited')).toBe(dim)
    })

    it('shows no marks at all on the project page', () => {
      mountForm(projectProps({ folded: false }))
      expect(wrapper.findAll('.origin').map((o) => o.text()).filter((t) => t !== 'not entered')).toEqual(Array(8).fill(''))
      expect(wrapper.find('.inherited').exists()).toBe(false)
    })
  })

  describe('secret and key entry', () => {
    const secretField = () => wrapper.get('input[type="password"]')
    const keyField = () => field('private key (PEM)')

    function withSecretMethod(state = noSecret('setup', 's1'), keyState = noSecret('setup', 's1')) {
      return setupProps(code, { values: values({ client_auth: 'client_secret_basic' }), secret: state, privateKey: keyState })
    }

    it.each([
      ['own', { own: true, inherited: false }, 'entered; type to replace it', ['entered', 'ok'], true],
      ['the project’s', { own: false, inherited: true }, "the project's is used; type to enter one of this setup's own", ["the project's", 'ok'], false],
      ['none', { own: false, inherited: false }, 'not entered', ['not entered', 'warn'], false],
    ])('describes a secret that is %s', (_, flags, placeholder, [tag, tone], forget) => {
      mountForm(withSecretMethod({ holder: { kind: 'setup', id: 's1' }, ...flags }))
      expect([secretField().attributes('placeholder'), secretField().attributes('autocomplete')]).toEqual([placeholder, 'off'])
      const tagEl = wrapper.get('.origin .tag')
      expect([tagEl.text(), tagEl.classes()]).toEqual([tag, ['tag', tone]])
      expect(button('Forget') !== undefined).toBe(forget)
    })

    it.each([
      [{ own: true }, 'entered; paste to replace it'],
      [{ own: false }, '-----BEGIN PRIVATE KEY----- …'],
    ])('describes a key (%j)', (flags, placeholder) => {
      mountForm(setupProps(bearer, { privateKey: { ...noSecret('setup', 's1'), ...flags } }))
      expect([keyField().attributes('placeholder'), keyField().attributes('rows'), keyField().attributes('spellcheck')]).toEqual([placeholder, '3', 'false'])
    })

    it('sends a typed secret with Use, hands the project to the frame and empties the field', async () => {
      const answer = project('p1')
      bridge.on('set_client_secret', () => answer)
      mountForm(withSecretMethod())
      const use = button('Use')
      expect(use.attributes('disabled')).toBeDefined()
      await secretField().setValue(' ')
      expect(use.attributes('disabled')).toBeUndefined()
      await secretField().setValue(' s3cret ')
      await use.trigger('click')
      await flushPromises()
      expect(bridge.calls).toEqual([{ name: 'set_client_secret', args: { holder: { kind: 'setup', id: 's1' }, secret: ' s3cret ' } }])
      expect(workspace.landed).toEqual([['project', answer]])
      expect(secretField().element.value).toBe('')
    })

    it('removes the held secret with Enter in an empty field, as Forget does', async () => {
      bridge.on('set_client_secret', () => project('p1'))
      mountForm(withSecretMethod({ holder: { kind: 'setup', id: 's1' }, own: true, inherited: false }))
      await secretField().trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(bridge.calls[0].args).toEqual({ holder: { kind: 'setup', id: 's1' }, secret: '' })
    })

    it('drops whatever was typed on Forget', async () => {
      bridge.on('set_client_secret', () => project('p1'))
      mountForm(withSecretMethod({ holder: { kind: 'project', id: 'p1' }, own: true, inherited: false }))
      await secretField().setValue('half typed')
      await button('Forget').trigger('click')
      await flushPromises()
      expect(bridge.calls[0].args).toEqual({ holder: { kind: 'project', id: 'p1' }, secret: '' })
      expect(secretField().element.value).toBe('')
    })

    it('keeps the typed text and shows the failure as an error toast when the core refuses', async () => {
      bridge.on('set_private_key', () => { throw appError('invalid_input', 'this text is not a private key in PEM: it has no BEGIN line of a private key') })
      mountForm(setupProps(bearer))
      await keyField().setValue('not a key')
      await button('Use').trigger('click')
      await flushPromises()
      expect(toastList.value.map((t) => [t.kind, t.text])).toEqual([['error', 'this text is not a private key in PEM: it has no BEGIN line of a private key']])
      expect(workspace.landed).toEqual([])
      expect(keyField().element.value).toBe('not a key')
      expect(wrapper.get('.origin .tag').text()).toBe('not entered')
    })

    it('leaves Use off for a key of blanks, and sends a key untrimmed', async () => {
      bridge.on('set_private_key', () => project('p1'))
      mountForm(setupProps(bearer))
      await keyField().setValue(' \n\t\n ')
      expect(button('Use').attributes('disabled')).toBeDefined()
      await keyField().trigger('keydown', { key: 'Enter' })
      expect(bridge.calls).toEqual([])
      const pem = '\n\n-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n\n'
      await keyField().setValue(pem)
      await button('Use').trigger('click')
      await flushPromises()
      expect(bridge.calls).toEqual([{ name: 'set_private_key', args: { holder: { kind: 'setup', id: 's1' }, pem } }])
      expect(keyField().element.value).toBe('')
    })

    it('disables nothing while a call is pending, and answers each call as it comes', async () => {
      const first = deferred()
      const answers = [first.promise, project('p1', { name: 'second' })]
      bridge.on('set_client_secret', () => answers.shift())
      mountForm(withSecretMethod())
      await secretField().setValue('one')
      await button('Use').trigger('click')
      await secretField().setValue('two')
      expect(button('Use').attributes('disabled')).toBeUndefined()
      await button('Use').trigger('click')
      await flushPromises()
      expect(workspace.landed.map(([, p]) => p.name)).toEqual(['second'])
      first.resolve(project('p1', { name: 'first' }))
      await flushPromises()
      expect(workspace.landed.map(([, p]) => p.name)).toEqual(['second', 'first'])
      expect(bridge.calls.map((c) => c.args.secret)).toEqual(['one', 'two'])
    })

    it('shows the memory hint with the product’s name for a secret method', () => {
      mountForm(withSecretMethod())
      expect(wrapper.get('.hint').text()).toBe(hint)
    })
  })

  describe('parameter lists', () => {
    const inherited = [
      { id: 'a', name: 'prompt', value: 'login', enabled: true },
      { id: 'b', name: 'audience', value: 'https://api.test/a/very/long/value', enabled: false },
    ]

    function withLists() {
      return setupProps(code, {
        params: {
          extra_authorize: { inherited, own: [plainParam('acr_values', 'mfa')] },
          extra_token: { inherited: [], own: [] },
        },
      })
    }

    it('lists the shared parameters with their switches, then the setup’s own rows', () => {
      mountForm(withLists())
      const lines = wrapper.findAll('.inherited-line').map((line) => [
        line.classes().includes('off'), line.get('input').element.checked, line.get('input').attributes('aria-label'),
        line.findAll('span').map((s) => s.text()),
      ])
      expect(lines).toEqual([
        [false, true, 'Send prompt', ['prompt', 'login', 'inherited']],
        [true, false, 'Send audience', ['audience', 'https://api.test/a/very/long/value', 'off for this setup']],
      ])
      const editors = wrapper.findAllComponents(ParamsEditor)
      expect(editors.map((e) => e.props('params'))).toEqual([[], [plainParam('acr_values', 'mfa')]])
      expect(editors[0].props('blank')).toBe(blankParam)
    })

    it('emits toggle for a switched parameter, also from a click on its line', async () => {
      mountForm(withLists())
      await wrapper.findAll('.inherited-line')[1].trigger('click')
      await wrapper.get('input[aria-label="Send prompt"]').setValue(false)
      expect(wrapper.emitted('toggle')).toEqual([['extra_authorize', 'b', true], ['extra_authorize', 'a', false]])
    })

    it('passes an editor’s update up as params of its list', async () => {
      mountForm(withLists())
      await wrapper.findAllComponents(ParamsEditor)[1].vm.$emit('update', [])
      expect(wrapper.emitted('params')).toEqual([['extra_authorize', []]])
    })
  })

  describe('in a run’s Configure step', () => {
    function configureProps(runFill = {}, setupFill = {}, projectFill = {}) {
      const owner = project('p1', projectFill)
      const own = setup('s1', setupFill)
      const shown = run('r1', 'p1', 's1', runFill)
      shown.config = { ...shown.config, ...runFill.config }
      return {
        groups: runSettingGroups(workflowCatalogue.value, shown.workflow),
        values: flattenSettings(shown.config, shown.options),
        params: { extra_authorize: { inherited: null, own: shown.config.extra_authorize }, extra_token: { inherited: null, own: shown.config.extra_token } },
        blank: blankParam,
        methods: offeredMethods(workflowCatalogue.value.find((w) => w.id === shown.workflow), shown.config.ignore_validation),
        secret: runSecretState(owner, own, 'has_client_secret'),
        privateKey: runSecretState(owner, own, 'has_private_key'),
      }
    }

    it('shows the run’s groups open, without PKCE and without marks', () => {
      mountForm(configureProps({ config: { client_id: 'app', extra_authorize: [plainParam('prompt', 'consent')] } }))
      expect(groups().map((g) => [g.get('summary').text(), g.attributes('open')])).toEqual([
        ['Settings for code · S2S · M2M', ''], ['Settings for code', ''],
      ])
      expect(rowsOf(groups()[1])).toEqual([['redirect_uri', 'input:text', ''], ['post_logout_redirect_uri', 'input:text', '']])
      expect(field('client_id').element.value).toBe('app')
      expect(wrapper.findAllComponents(ParamsEditor)[1].props('params')).toEqual([plainParam('prompt', 'consent')])
      expect(wrapper.find('.inherited').exists()).toBe(false)
    })

    it.each([
      [false, ['client_secret_post', 'client_secret_basic', 'private_key_jwt'], true],
      [true, ['none', 'client_secret_basic', 'client_secret_post', 'private_key_jwt'], false],
    ])('offers a client-credentials run its methods (validation ignored: %s)', (ignore, methods, disabledFirst) => {
      mountForm(configureProps({ workflow: 'client_credentials', config: { client_auth: 'none', ignore_validation: ignore } }))
      const options = field('client authentication').findAll('option')
      expect(options.filter((o) => o.attributes('disabled') === undefined).map((o) => o.attributes('value'))).toEqual(methods)
      expect(options[0].attributes('disabled') !== undefined).toBe(disabledFirst)
    })

    it.each([
      ['the setup holds its own', { has_client_secret: true }, {}, { kind: 'setup', id: 's1' }, 'entered'],
      ['only the project holds one', {}, { has_client_secret: true }, { kind: 'project', id: 'p1' }, 'entered'],
      ['none is held', {}, {}, { kind: 'project', id: 'p1' }, 'not entered'],
    ])('sends a secret entered from the run where %s', async (_, setupFill, projectFill, holder, tag) => {
      bridge.on('set_client_secret', () => project('p1'))
      mountForm(configureProps({ config: { client_auth: 'client_secret_post' } }, setupFill, projectFill))
      expect(wrapper.get('.origin .tag').text()).toBe(tag)
      await wrapper.get('input[type="password"]').setValue('s')
      await button('Use').trigger('click')
      await flushPromises()
      expect(bridge.calls[0].args).toEqual({ holder, secret: 's' })
    })

    it('emits set and params for the run’s own fields and lists', async () => {
      mountForm(configureProps())
      await field('scope').setValue('openid offline_access')
      await wrapper.findAllComponents(ParamsEditor)[0].get('.add-row').trigger('click')
      expect(wrapper.emitted('set')).toEqual([['scope', 'openid offline_access']])
      expect(wrapper.emitted('params')).toEqual([['extra_token', [blankParam()]]])
    })
  })
})
