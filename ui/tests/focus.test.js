import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import ProjectTree from '../src/components/ProjectTree.vue'
import { takeFocus, keepingFocus } from '../src/services/focus.js'
import { toastList } from '../src/services/toasts.js'
import { workflowCatalogue } from '../src/services/workflows.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { catalogue, project, setup, run, runSummary } from './support/fixtures.js'
import { codeRun, step, request, installClipboard } from './support/runs.js'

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

  // Settles every answer the page waits for, and what it draws after them.
  async function settle() {
    for (let i = 0; i < 4; i += 1) await flushPromises()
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

  // Where the focus is: the card's title and the control's text, or 'header' for the card's header.
  function focused() {
    const element = document.activeElement
    if (element === document.body) return null
    const card = element.closest('.step')?.querySelector('.step-title')?.textContent ?? null
    return [card, element.classList.contains('step-header') ? 'header' : element.textContent.trim()]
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

  // As the web view does some time after the focused control was disabled: the focus falls to the
  // body.
  function dropFocus() {
    const passing = document.createElement('button')
    document.body.append(passing)
    passing.focus()
    passing.remove()
  }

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
})
