import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import App from '../src/App.vue'
import ProjectTree from '../src/components/ProjectTree.vue'
import ToastHost from '../src/components/ToastHost.vue'
import { takeFocus } from '../src/services/focus.js'
import { keepingFocus } from '../src/composables/focus.js'
import { deepCopy } from '../src/services/records.js'
import { infoToastMs, pushToast, showInfo, toastList } from '../src/stores/toasts.js'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { catalogue, project, setup, run, runSummary, clientSettings, overrides, endpoints } from './support/fixtures.js'
import { codeRun, step, request, param, installClipboard } from './support/runs.js'
import { typeInto } from './support/typing.js'

describe('takeFocus', () => {
  let host
  const byId = (id) => host.querySelector(`#${id}`)

  beforeEach(() => {
    host = document.createElement('div')
    host.innerHTML = '<button id="from">from</button><button id="to">to</button><button id="other">other</button>'
    document.body.append(host)
  })
  afterEach(() => {
    host.remove()
  })

  it.each([
    ['the control is gone', 'to', () => byId('from').remove()],
    ['the control is disabled and still has the focus', 'to', () => { byId('from').disabled = true }],
    ['the focus fell to the body', 'to', () => byId('from').blur()],
    ['the user moved the focus elsewhere', 'other', () => byId('other').focus()],
    ['the target is gone', 'from', () => byId('to').remove()],
    ['the target is disabled', 'from', () => { byId('to').disabled = true }],
  ])('when %s, the focus ends on "%s"', (_, where, meanwhile) => {
    byId('from').focus()
    const target = byId('to')
    const focus = takeFocus()
    meanwhile()
    expect(focus.give(target)).toBe(where === 'to')
    expect(document.activeElement.id).toBe(where)
  })

  it.each([
    ['gone', () => byId('from').remove(), true],
    ['disabled', () => { byId('from').disabled = true }, true],
    ['standing, the focus moved elsewhere', () => byId('other').focus(), false],
    ['standing, with the focus', () => {}, false],
  ])('tells whether the control is replaced when it is %s', (_, meanwhile, replaced) => {
    byId('from').focus()
    const focus = takeFocus()
    meanwhile()
    expect(focus.replaced).toBe(replaced)
  })

  it('has nothing to hand on when nothing had the focus', () => {
    const focus = takeFocus()
    expect(focus.give(byId('to'))).toBe(false)
    expect(document.activeElement).toBe(document.body)
  })

  it.each([[true], [false]])('shows the ring on the target as the control showed it (%s)', (ringed) => {
    const from = byId('from')
    from.focus()
    vi.spyOn(from, 'matches').mockImplementation((selector) => (selector === ':focus-visible' ? ringed : false))
    const target = byId('to')
    const focusCall = vi.spyOn(target, 'focus')
    const focus = takeFocus()
    from.remove()
    focus.give(target)
    expect(focusCall).toHaveBeenCalledWith({ focusVisible: ringed })
  })

  it('follows on from the control it gave the focus to, and gives it back without a target', () => {
    byId('from').focus()
    const focus = takeFocus()
    byId('from').remove()
    expect(focus.give(byId('to'))).toBe(true)
    byId('to').blur()
    expect(focus.give()).toBe(true)
    expect(document.activeElement.id).toBe('to')
    byId('to').remove()
    expect(focus.give(byId('other'))).toBe(true)
    expect(document.activeElement.id).toBe('other')
  })
})

describe('keepingFocus', () => {
  let host
  beforeEach(() => {
    host = document.createElement('div')
    host.innerHTML = '<button id="from">from</button>'
    document.body.append(host)
    host.querySelector('#from').focus()
  })
  afterEach(() => {
    host.remove()
  })

  it('gives the focus back to the control once the action has ended, and gives the action’s result', async () => {
    const from = host.querySelector('#from')
    const result = await keepingFocus(async () => {
      from.blur()
      return 'done'
    })
    expect(result).toBe('done')
    expect(document.activeElement).toBe(from)
  })

  it('gives it to the control drawn anew in its place, also when the action fails', async () => {
    const again = document.createElement('button')
    const action = keepingFocus(async () => {
      host.querySelector('#from').replaceWith(again)
      throw new Error('refused')
    }, () => again)
    await expect(action).rejects.toThrow('refused')
    expect(document.activeElement).toBe(again)
  })
})

// Settles every answer the page waits for, and what it draws after them.
async function settle() {
  for (let i = 0; i < 4; i += 1) await flushPromises()
}

// What a control is called: a field by its label, the card's header as 'header', anything else
// by its text.
function nameOf(element) {
  if (element.labels?.length > 0) return element.labels[0].textContent.trim()
  return element.classList.contains('step-header') ? 'header' : element.textContent.trim()
}

// Where the focus is: the title of the card it is in (null outside the cards) and the control's
// name; null on the body.
function focused() {
  const element = document.activeElement
  if (element === document.body) return null
  return [element.closest('.step')?.querySelector('.step-title')?.textContent ?? null, nameOf(element)]
}

// As the web view does some time after the focused control was disabled: the focus falls to the
// body.
function dropFocus() {
  const passing = document.createElement('button')
  document.body.append(passing)
  passing.focus()
  passing.remove()
}

// As focused(), with a control named by its accessible label where it has one ("New state" for
// the button "New" of the state).
function focusedLabel() {
  const label = document.activeElement.getAttribute('aria-label')
  return label === null ? focused() : [focused()[0], label]
}

// The field that the label names.
function fieldOf(wrapper, label) {
  const tag = wrapper.findAll('label').find((l) => l.text() === label)
  return wrapper.get(`[id="${tag.attributes('for')}"]`)
}

// The run page as the user meets it: the frame on a setup's page, the real cards, and a core that
// answers as the test says.
describe('the focus on a run’s page', () => {
  let bridge
  let wrapper
  let runs
  let sending

  const ready = (url = 'https://op.test/x') => ({ state: 'ready', request: request({ method: 'GET', url }) })

  function core(extra = {}) {
    return {
      app_info: () => ({ name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', data_dir: '/d', debug_build: false }),
      set_keep_cookie_values: () => null,
      list_workflows: () => catalogue,
      list_projects: () => [project('p1', { name: 'Demo', setups: [setup('s1', { name: 'Web app' })] })],
      list_runs: () => Object.values(runs).map((r) => runSummary(r.id, 's1', r.number)),
      get_run: ({ runId }) => runs[runId],
      create_run: () => runs.r1,
      step_request: () => ready(),
      find_browser: () => '/usr/bin/chromium',
      send_step: () => sending.promise,
      cancel_step: () => null,
      ...extra,
    }
  }

  async function mountSetupPage(extra = {}) {
    localStorage.setItem('kestrelix:selection', JSON.stringify({ kind: 'setup', id: 's1' }))
    bridge = installFakeBridge(core(extra))
    wrapper = mount(App, { attachTo: document.body })
    await settle()
  }

  const buttonOf = (label, within = wrapper) => within.findAll('button').find((b) => b.text() === label)
  const cardOf = (n) => wrapper.findAll('.run-view .steps > .step')[n - 1]

  // Presses a button as the keyboard does: the focus is on it when it is activated.
  async function press(button) {
    button.element.focus()
    await button.trigger('click')
    await settle()
  }

  beforeEach(() => {
    localStorage.clear()
    toastList.value = []
    workflowCatalogue.value = []
    runs = { r1: codeRun('r1', ['ok']) }
    sending = deferred()
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge?.uninstall()
  })

  it('goes from New run to the sign-in’s Open browser once the card knows its request', async () => {
    const asked = deferred()
    await mountSetupPage({ step_request: () => asked.promise })
    await press(buttonOf('New run'))
    expect(wrapper.find('.run-view').exists()).toBe(true)
    expect(buttonOf('Open browser').attributes('disabled')).toBeDefined()
    expect(focused()).toBe(null)
    asked.resolve(ready())
    await settle()
    expect(focused()).toEqual(['2. Request authorization', 'Open browser'])
  })

  it.each([
    ['Configure is next', { r1: codeRun('r1', []) }, {}, ['1. Configure', 'header']],
    ['the sign-in waits for a value', { r1: codeRun('r1', ['ok']) }, { step_request: () => ({ state: 'waiting', what: 'the code', step: 2 }) }, ['2. Request authorization', 'header']],
    ['no browser is found', { r1: codeRun('r1', ['ok']) }, { find_browser: () => { throw appError('browser_unavailable', 'no browser') } }, ['2. Request authorization', 'header']],
    ['a token request is next', { r1: run('r1', 'p1', 's1', { workflow: 'client_credentials', steps: [step('configure', { status: 'ok' }), step('token', { title: 'Request token' })] }) }, {}, ['2. Request token', 'Send']],
    ['the assertion is next', { r1: run('r1', 'p1', 's1', { workflow: 'jwt_bearer', steps: [step('configure', { status: 'ok' }), step('assertion', { title: 'Sign assertion' }), step('token')] }) }, {}, ['2. Sign assertion', 'Sign']],
  ])('goes from New run to the next card’s header or action when %s', async (_, given, extra, where) => {
    runs = given
    await mountSetupPage(extra)
    await press(buttonOf('New run'))
    expect(focused()).toEqual(where)
  })

  it('goes from Run again on a run read back from disk to the new run’s next step', async () => {
    runs = { r0: codeRun('r0', ['ok', 'ok'], { live: false, number: 1 }), r1: codeRun('r1', ['ok'], { number: 2 }) }
    localStorage.setItem('kestrelix:selection', JSON.stringify({ kind: 'run', id: 'r0' }))
    bridge = installFakeBridge(core())
    wrapper = mount(App, { attachTo: document.body })
    await settle()
    await press(buttonOf('Run again'))
    expect(wrapper.get('.crumb.here').text()).toBe('Run 2')
    expect(focused()).toEqual(['2. Request authorization', 'Open browser'])
  })

  it.each([
    ['succeeds', codeRun('r1', ['ok', 'ok']), {}, ['3. Exchange code for tokens', 'Send']],
    ['succeeds and the next step waits', codeRun('r1', ['ok', 'ok']), { step_request: ({ step: key }) => (key === 'token' ? { state: 'blocked', reason: 'no' } : ready()) }, ['3. Exchange code for tokens', 'header']],
    ['is cancelled', codeRun('r1', ['ok', 'failed']), {}, ['2. Request authorization', 'Open browser again']],
  ])('has Cancel take the focus while the browser is open, then the step to do next when it %s', async (_, answer, extra, where) => {
    await mountSetupPage(extra)
    await press(buttonOf('New run'))
    await press(buttonOf('Open browser'))
    expect(focused()).toEqual(['2. Request authorization', 'Cancel'])
    await press(buttonOf('Cancel'))
    runs.r1 = answer
    sending.resolve(answer)
    await settle()
    expect(focused()).toEqual(where)
  })

  it('gives the logout card’s own header the focus when nothing is left to do', async () => {
    runs = { r1: codeRun('r1', ['ok', 'ok', 'ok', 'ok', 'ok']) }
    await mountSetupPage()
    await press(buttonOf('New run'))
    expect(focused()).toEqual(['6. Log out', 'Open browser'])
    await press(buttonOf('Open browser'))
    const done = codeRun('r1', ['ok', 'ok', 'ok', 'ok', 'ok', 'ok'])
    runs.r1 = done
    sending.resolve(done)
    await settle()
    expect(focused()).toEqual(['6. Log out', 'header'])
  })

  it('gives Send the focus back once it is enabled again, after the web view dropped it', async () => {
    runs = { r1: codeRun('r1', ['ok', 'ok']) }
    await mountSetupPage()
    await press(buttonOf('New run'))
    const send = buttonOf('Send')
    await press(send)
    expect(send.text()).toBe('Sending…')
    expect(send.attributes('disabled')).toBeDefined()
    dropFocus()
    const answered = codeRun('r1', ['ok', 'ok', 'ok'])
    runs.r1 = answered
    sending.resolve(answered)
    await settle()
    expect(focused()).toEqual(['3. Exchange code for tokens', 'Send again'])
  })

  const jwtRun = () => run('r1', 'p1', 's1', { workflow: 'jwt_bearer', steps: [step('configure', { status: 'ok' }), step('assertion', { title: 'Sign assertion' }), step('token')] })
  it.each([
    ['Sign', jwtRun(), 'send_step', 'Sign', 'Sign again', () => run('r1', 'p1', 's1', { workflow: 'jwt_bearer', steps: [step('configure', { status: 'ok' }), step('assertion', { title: 'Sign assertion', status: 'ok' }), step('token')] })],
    ['New', codeRun('r1', ['ok']), 'regenerate_value', 'New', 'New', () => codeRun('r1', ['ok'], { values: { state: 'fresh', nonce: 'n', code_verifier: 'v' } })],
    ['Copy URL', codeRun('r1', ['ok']), null, 'Copy URL', 'Copied', null],
    ['Fetch well-known of the Configure card', codeRun('r1', ['ok'], { discovery_url: 'https://op.test' }), 'discover_run', 'Fetch well-known', 'Fetch well-known', () => codeRun('r1', ['ok'])],
  ])('gives %s the focus back once the card is done with it', async (_, given, held, label, after, answer) => {
    runs = { r1: given }
    const holding = deferred()
    installClipboard()
    await mountSetupPage(held ? { [held]: () => holding.promise } : {})
    await press(buttonOf('New run'))
    if (label === 'Fetch well-known') {
      await press(wrapper.get('.run-view .steps > .step .step-header'))
      await press(buttonOf('Edit for this run'))
    }
    const button = buttonOf(label)
    button.element.focus()
    await button.trigger('click')
    dropFocus()
    if (held) holding.resolve(answer())
    await settle()
    expect(focused()?.[1]).toBe(after)
  })

  it('gives the project page’s Fetch well-known the focus back once the fetch has ended', async () => {
    const fetching = deferred()
    localStorage.setItem('kestrelix:selection', JSON.stringify({ kind: 'project', id: 'p1' }))
    bridge = installFakeBridge(core({
      list_projects: () => [project('p1', { discovery_url: 'https://op.test', setups: [setup('s1')] })],
      discover_project: () => fetching.promise,
    }))
    wrapper = mount(App, { attachTo: document.body })
    await settle()
    const fetch = buttonOf('Fetch well-known')
    await press(fetch)
    expect(fetch.text()).toBe('Fetching…')
    dropFocus()
    fetching.resolve(project('p1', { discovery_url: 'https://op.test', setups: [setup('s1')] }))
    await settle()
    expect(document.activeElement).toBe(fetch.element)
  })

  it.each([
    ['New run', codeRun('r1', ['ok']), null],
    ['Open browser', codeRun('r1', ['ok']), codeRun('r1', ['ok', 'ok'])],
    ['Send', codeRun('r1', ['ok', 'ok']), codeRun('r1', ['ok', 'ok', 'ok'])],
  ])('leaves a focus that the user moved meanwhile where it is (%s)', async (label, given, answer) => {
    runs = { r1: given }
    // New run's hand-off waits for the card's request, held here while the user moves on.
    const asked = deferred()
    await mountSetupPage(answer === null ? { step_request: () => asked.promise } : {})
    if (answer !== null) await press(buttonOf('New run'))
    await press(buttonOf(label))
    const box = wrapper.get('.view-switch input[type=checkbox]')
    box.element.focus()
    if (answer === null) asked.resolve(ready())
    else sending.resolve(answer)
    await settle()
    expect(document.activeElement).toBe(box.element)
  })

  it.each([
    ['the browser step', async () => { await press(buttonOf('New run')); await press(buttonOf('Open browser')) }],
    ['Send', async () => { runs.r1 = codeRun('r1', ['ok', 'ok']); await press(buttonOf('New run')); await press(buttonOf('Send')) }],
  ])('ends cleanly when another run was selected while %s was pending: nothing is given the focus', async (_, act) => {
    const warn = vi.spyOn(console, 'warn')
    runs.r2 = codeRun('r2', ['ok'], { number: 2 })
    await mountSetupPage()
    await act()
    document.activeElement.blur()
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r2' })
    await settle()
    expect(wrapper.get('.crumb.here').text()).toBe('Run 2')
    sending.resolve(codeRun('r1', ['ok', 'ok', 'ok']))
    await settle()
    expect(document.activeElement).toBe(document.body)
    expect(warn).not.toHaveBeenCalled()
    expect(toastList.value).toEqual([])
  })

  it('gives nothing the focus when another run was selected before the new one was shown', async () => {
    const shown = deferred()
    runs.r2 = codeRun('r2', ['ok'], { number: 2 })
    await mountSetupPage({ get_run: ({ runId }) => (runId === 'r1' ? shown.promise : runs[runId]) })
    const newRun = buttonOf('New run')
    newRun.element.focus()
    await newRun.trigger('click')
    await flushPromises()
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r2' })
    await settle()
    shown.resolve(runs.r1)
    await settle()
    expect(wrapper.get('.crumb.here').text()).toBe('Run 2')
    expect(document.activeElement).toBe(document.body)
    expect(toastList.value).toEqual([])
  })

  // Leaves the field by Tab as the web view does: it reports the change while the focus is on its
  // way, off the field and not yet on the next control, and passes over that control when it is
  // disabled by then.
  async function tabOut(field, next) {
    const active = vi.spyOn(document, 'activeElement', 'get').mockReturnValue(document.body)
    await field.trigger('change')
    active.mockRestore()
    if (next.disabled) dropFocus()
    else next.focus()
    await new Promise((resolve) => setTimeout(resolve))
  }

  const enter = (field) => field.trigger('keydown', { key: 'Enter' })
  const tabTo = (next) => (field) => tabOut(field, next().element)
  it.each([
    ['a run value on Enter', codeRun('r1', ['ok']), 'update_run_values', 'state', enter, ['2. Request authorization', 'state']],
    ['a run value on Tab', codeRun('r1', ['ok']), 'update_run_values', 'state', tabTo(() => wrapper.get('[aria-label="New state"]')), ['2. Request authorization', 'New state']],
    ['the assertion’s claims on Tab', jwtRun(), 'update_run_config', 'claims', tabTo(() => buttonOf('Sign')), ['2. Sign assertion', 'Sign']],
  ])('gives the focus back after %s is saved, where the key left it', async (_, given, command, label, leave, where) => {
    runs = { r1: given }
    const saving = deferred()
    await mountSetupPage({ [command]: () => saving.promise })
    await press(buttonOf('New run'))
    const field = fieldOf(wrapper, label)
    field.element.focus()
    await typeInto(field, 'typed')
    await leave(field)
    await settle()
    expect(bridge.names().filter((name) => name === command)).toHaveLength(1)
    dropFocus()
    saving.resolve(given)
    await settle()
    expect(focusedLabel()).toEqual(where)
  })

  it.each([
    ['succeeded', codeRun('r1', ['ok', 'ok', 'ok']), ['4. Request userinfo', 'Send']],
    ['failed', codeRun('r1', ['ok', 'ok', 'failed']), ['3. Exchange code for tokens', 'header']],
  ])('hands the focus on from Send when the step’s request is no longer ready after it %s', async (_, answer, where) => {
    runs = { r1: codeRun('r1', ['ok', 'ok']) }
    let sent = false
    await mountSetupPage({ step_request: ({ step: key }) => (sent && key === 'token' ? { state: 'blocked', reason: 'sent' } : ready()) })
    await press(buttonOf('New run'))
    await press(buttonOf('Send'))
    dropFocus()
    sent = true
    runs.r1 = answer
    sending.resolve(answer)
    await settle()
    expect(cardOf(3).findAll('button').map((b) => b.text())).not.toContain('Send again')
    expect(focused()).toEqual(where)
  })

  it('hands the focus between Edit for this run and Done on the Configure card', async () => {
    await mountSetupPage()
    await press(buttonOf('New run'))
    await press(cardOf(1).get('.step-header'))
    await press(buttonOf('Edit for this run'))
    expect(focused()).toEqual(['1. Configure', 'Done'])
    await press(buttonOf('Done'))
    expect(focused()).toEqual(['1. Configure', 'Edit for this run'])
  })

  it('gives the Configure card’s header the focus once the run is saved and its save buttons go', async () => {
    const saved = project('p1', { settings: clientSettings({ scope: 'openid', assertion_header: '' }), setups: [setup('s1', { name: 'Web app' })] })
    const refused = deferred()
    let answer = () => refused.promise
    await mountSetupPage({ save_run_config: () => answer() })
    await press(buttonOf('New run'))
    await press(cardOf(1).get('.step-header'))
    await press(buttonOf('Save to the setup'))
    refused.reject(appError('failed', 'the disk is full'))
    await settle()
    expect(focused()).toEqual(['1. Configure', 'Save to the setup'])
    answer = () => saved
    await press(buttonOf('Save to the setup'))
    expect(buttonOf('Save to the setup')).toBeUndefined()
    expect(focused()).toEqual(['1. Configure', 'header'])
  })

  it('keeps the focus on Forget of the Configure card while its place holds the project’s secret, then gives the field', async () => {
    const held = { project: true, setup: true }
    const holding = () => project('p1', { has_client_secret: held.project, setups: [setup('s1', { name: 'Web app', has_client_secret: held.setup })] })
    runs = { r1: codeRun('r1', ['ok'], { config: { ...codeRun('r1').config, client_auth: 'client_secret_basic' } }) }
    await mountSetupPage({
      list_projects: () => [holding()],
      set_client_secret: ({ holder }) => {
        held[holder.kind] = false
        return holding()
      },
    })
    await press(buttonOf('New run'))
    await press(cardOf(1).get('.step-header'))
    await press(buttonOf('Edit for this run'))
    await press(buttonOf('Forget'))
    expect(bridge.calls.at(-1).args.holder.kind).toBe('setup')
    expect(focused()).toEqual(['1. Configure', 'Forget'])
    await press(buttonOf('Forget'))
    expect(bridge.calls.at(-1).args.holder.kind).toBe('project')
    expect(buttonOf('Forget')).toBeUndefined()
    expect(focused()).toEqual(['1. Configure', 'client_secret'])
  })

  it.each([
    ['the last', 'b', 'Remove a'],
    ['the only', null, '＋ Add parameter'],
  ])('gives the focus on from a request row’s ✕ when %s row goes', async (_, second, where) => {
    const params = [param('a', '1'), ...(second ? [param(second, '2')] : [])]
    await mountSetupPage({ step_request: () => ({ state: 'ready', request: request({ method: 'GET', url: 'https://op.test/x', params }) }) })
    await press(buttonOf('New run'))
    await press(buttonOf('Edit request'))
    const removes = cardOf(2).findAll('.request-list')[1].findAll('.remove')
    await press(removes.at(-1))
    expect(cardOf(2).findAll('.request-list')[1].findAll('.remove')).toHaveLength(params.length - 1)
    expect(focusedLabel()).toEqual(['2. Request authorization', where])
  })

  it.each([
    ['a live run', codeRun('r1', ['ok']), ['2. Request authorization', 'Open browser']],
    ['a finished run', codeRun('r1', ['ok', 'ok', 'ok', 'ok', 'ok', 'ok']), ['6. Log out', 'header']],
    ['a run read back from disk', codeRun('r1', ['ok', 'ok'], { live: false }), [null, 'Run again']],
  ])('goes from a recent run on the setup’s page to %s', async (_, shown, where) => {
    runs = { r1: shown }
    await mountSetupPage()
    await press(wrapper.get('.list-row'))
    expect(wrapper.find('.run-view').exists()).toBe(true)
    expect(focused()).toEqual(where)
  })
})

// The project's and the setup's pages as the user meets them: the frame, the real pages, and a
// core that keeps one project and answers each change with it whole.
describe('the focus on the project’s and the setup’s pages', () => {
  let bridge
  let wrapper
  let stored

  const holderOf = ({ kind, id }) => (kind === 'project' ? stored : stored.setups.find((s) => s.id === id))
  const keep = (change) => (args) => {
    stored = deepCopy(stored)
    change(args)
    return stored
  }
  const answers = {
    set_client_secret: keep(({ holder, secret }) => { holderOf(holder).has_client_secret = secret !== '' }),
    set_private_key: keep(({ holder, pem }) => { holderOf(holder).has_private_key = pem.trim() !== '' }),
    update_setup_overrides: keep(({ setupId, overrides: changed }) => { holderOf({ kind: 'setup', id: setupId }).overrides = changed }),
    update_project_config: keep(({ config }) => { stored.config = config }),
    create_setup: keep(({ workflow }) => { stored.setups.push(setup('s2', { name: 'Robot', workflow })) }),
    create_project: () => {
      stored = project('p9', { name: 'New project', setups: [] })
      return stored
    },
  }

  // The frame on the page selected (none: the first project, or the empty page), its settings
  // groups open. The core refuses the command that refusing names.
  let refusing = null
  async function mountAt(selection) {
    if (selection) localStorage.setItem('kestrelix:selection', JSON.stringify(selection))
    const refusable = Object.fromEntries(Object.entries(answers).map(([name, answer]) => [name, (args) => {
      if (refusing === name) throw appError('failed', `${name} refused`)
      return answer(args)
    }]))
    bridge = installFakeBridge({
      app_info: () => ({ name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', data_dir: '/d', debug_build: false }),
      set_keep_cookie_values: () => null,
      list_workflows: () => catalogue,
      list_projects: () => (stored ? [stored] : []),
      list_runs: () => [],
      ...refusable,
    })
    wrapper = mount(App, { attachTo: document.body })
    await settle()
    for (const group of wrapper.findAll('details.settings-group')) group.element.open = true
  }

  const buttonOf = (label) => wrapper.findAll('button').find((b) => b.text() === label)
  // The button of a secret's or key's row, beside its field.
  const entryButton = (label, text) => [...fieldOf(wrapper, label).element.parentElement.querySelectorAll('button')].find((b) => b.textContent === text)
  // A setting's "↺ overridden", in the origin column of its control's row; null when none.
  function resetButton(label) {
    const control = fieldOf(wrapper, label).element
    const cell = control.parentElement.classList.contains('fields') ? control : control.parentElement
    return cell.nextElementSibling.querySelector('button')
  }

  // Presses a button (a wrapper or an element) as the keyboard does.
  async function press(button) {
    const element = button.element ?? button
    element.focus()
    element.click()
    await settle()
  }

  const codeSetup = (fill = {}) => setup('s1', { name: 'Web app', ...fill })
  const pem = '-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n'

  beforeEach(() => {
    localStorage.clear()
    toastList.value = []
    workflowCatalogue.value = []
    refusing = null
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    bridge?.uninstall()
  })

  it.each([
    ['Use of the setup’s secret', project('p1', { settings: clientSettings({ client_auth: 'client_secret_basic' }), setups: [codeSetup()] }), 'setup', 'client_secret', 'abc', 'Use'],
    ['Forget of the setup’s secret', project('p1', { settings: clientSettings({ client_auth: 'client_secret_basic' }), setups: [codeSetup({ has_client_secret: true })] }), 'setup', 'client_secret', 'half typed', 'Forget'],
    ['Use of the setup’s key', project('p1', { settings: clientSettings({ client_auth: 'private_key_jwt' }), setups: [codeSetup()] }), 'setup', 'private key (PEM)', pem, 'Use'],
    ['Forget of the project’s key', project('p1', { has_private_key: true, setups: [codeSetup()] }), 'project', 'private key (PEM)', '', 'Forget'],
  ])('gives the field the focus once %s is disabled or gone', async (_, given, page, label, typed, button) => {
    stored = given
    await mountAt({ kind: page, id: page === 'setup' ? 's1' : 'p1' })
    await typeInto(fieldOf(wrapper, label), typed)
    await press(entryButton(label, button))
    expect(fieldOf(wrapper, label).element.value).toBe('')
    expect(entryButton(label, 'Use').disabled).toBe(true)
    expect(entryButton(label, 'Forget') === undefined).toBe(button === 'Forget')
    expect(document.activeElement).toBe(fieldOf(wrapper, label).element)
  })

  it('leaves the focus on Use while the core refuses the secret, and gives the field it once taken', async () => {
    stored = project('p1', { settings: clientSettings({ client_auth: 'client_secret_post' }), setups: [codeSetup()] })
    await mountAt({ kind: 'setup', id: 's1' })
    await typeInto(fieldOf(wrapper, 'client_secret'), 'abc')
    refusing = 'set_client_secret'
    await press(entryButton('client_secret', 'Use'))
    expect(toastList.value.map((t) => t.text)).toEqual(['set_client_secret refused'])
    expect(document.activeElement).toBe(entryButton('client_secret', 'Use'))
    refusing = null
    await press(entryButton('client_secret', 'Use'))
    expect(document.activeElement).toBe(fieldOf(wrapper, 'client_secret').element)
  })

  it.each([
    ['client_id', { client_id: 'mine' }],
    ['client authentication', { client_auth: 'client_secret_post' }],
    ['PKCE (S256)', { pkce: false }],
  ])('gives %s the focus once its "↺ overridden" has gone, not while the reset is refused', async (label, fill) => {
    stored = project('p1', { setups: [codeSetup({ overrides: overrides(fill) })] })
    await mountAt({ kind: 'setup', id: 's1' })
    refusing = 'update_setup_overrides'
    await press(resetButton(label))
    expect(document.activeElement).toBe(resetButton(label))
    refusing = null
    await press(resetButton(label))
    expect(resetButton(label)).toBeNull()
    expect(document.activeElement).toBe(fieldOf(wrapper, label).element)
  })

  it('gives the endpoint’s field the focus once "edited ↩" has put the discovered value back', async () => {
    stored = project('p1', { config: endpoints({ jwks_uri: 'https://op.test/keys/x' }), discovered: { jwks_uri: 'https://op.test/keys' }, setups: [codeSetup()] })
    await mountAt({ kind: 'project', id: 'p1' })
    await press(buttonOf('edited ↩'))
    expect(buttonOf('edited ↩')).toBeUndefined()
    expect(stored.config.jwks_uri).toBe('https://op.test/keys')
    expect(document.activeElement).toBe(fieldOf(wrapper, 'jwks_uri').element)
  })

  it.each([
    ['the first of two, then the one left', ['a', 'b'], [['Remove a', 'Remove b'], ['Remove b', '＋ Add parameter']]],
    ['the last of two', ['a', 'b'], [['Remove b', 'Remove a']]],
  ])('hands the focus on from the ✕ of a parameter row when it removes %s', async (_, names, presses) => {
    const added = names.map((name) => param(name, `${name} value`))
    stored = project('p1', { setups: [codeSetup({ overrides: overrides({ extra_token: { disabled: [], added } }) })] })
    await mountAt({ kind: 'setup', id: 's1' })
    const list = () => wrapper.findAll('.extra-params')[0]
    for (const [remove, where] of presses) {
      await press(list().get(`[aria-label="${remove}"]`))
      expect(focusedLabel()?.[1]).toBe(where)
    }
    expect(list().findAll('.param')).toHaveLength(names.length - presses.length)
  })

  it.each([
    ['a setup’s row on the project’s page', { kind: 'project', id: 'p1' }, () => wrapper.get('.list-row'), 'New run'],
    ['a New setup button of the project’s page', { kind: 'project', id: 'p1' }, () => buttonOf('New setup: M2M (client credentials)'), 'New run'],
    ['New project on the empty page', null, () => buttonOf('New project'), 'Issuer or well-known URL'],
  ])('goes from %s to the page shown in its place', async (_, selection, button, where) => {
    stored = selection ? project('p1', { setups: [codeSetup()] }) : null
    await mountAt(selection)
    const pressed = button()
    await press(pressed)
    expect(pressed.element.isConnected).toBe(false)
    expect(focusedLabel()?.[1]).toBe(where)
  })

  it('keeps the focus on New setup while the core refuses it, then goes to the new setup’s page', async () => {
    stored = project('p1', { setups: [codeSetup()] })
    await mountAt({ kind: 'project', id: 'p1' })
    refusing = 'create_setup'
    await press(buttonOf('New setup: M2M (client credentials)'))
    expect(focusedLabel()?.[1]).toBe('New setup: M2M (client credentials)')
    refusing = null
    await press(buttonOf('New setup: M2M (client credentials)'))
    expect(wrapper.get('.page-header h2').text()).toBe('Robot')
    expect(focusedLabel()?.[1]).toBe('New run')
  })
})

// The notices' "✕" as the keyboard meets them: each goes with its notice, and the focus stays
// among the notices while any is left.
describe('the focus on the notices', () => {
  let wrapper
  let from

  beforeEach(() => {
    toastList.value = []
    from = document.createElement('button')
    document.body.append(from)
    wrapper = mount(ToastHost, { attachTo: document.body })
  })
  afterEach(() => {
    wrapper.unmount()
    from.remove()
    vi.useRealTimers()
  })

  // The notice whose "✕" has the focus, by its text; 'from' for the button outside.
  function focusedNotice() {
    if (document.activeElement === from) return 'from'
    return document.activeElement.closest('.toast')?.textContent.replace('✕', '').trim() ?? null
  }

  it.each([
    ['the first of three', 3, 0, 'second'],
    ['the middle of three', 3, 1, 'third'],
    ['the last of three', 3, 2, 'second'],
    ['the only one', 1, 0, 'from'],
  ])('hands the focus on when %s is closed', async (_, count, closed, where) => {
    for (const text of ['first', 'second', 'third'].slice(0, count)) pushToast('error', text)
    await nextTick()
    from.focus()
    const close = wrapper.findAll('.toast button')[closed]
    close.element.focus()
    await close.trigger('click')
    expect(focusedNotice()).toBe(where)
  })

  it('hands the focus on when a notice goes by itself while its ✕ has it', async () => {
    vi.useFakeTimers()
    showInfo('first')
    pushToast('error', 'second')
    await nextTick()
    wrapper.findAll('.toast button')[0].element.focus()
    vi.advanceTimersByTime(infoToastMs)
    await nextTick()
    expect(focusedNotice()).toBe('second')
  })
})
