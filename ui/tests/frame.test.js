import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import AppHeader from '../src/components/AppHeader.vue'
import ConfirmDialog from '../src/components/ConfirmDialog.vue'
import ToastHost from '../src/components/ToastHost.vue'
import ProjectPage from '../src/components/ProjectPage.vue'
import SetupPage from '../src/components/SetupPage.vue'
import RunView from '../src/components/RunView.vue'
import ProjectTree from '../src/components/ProjectTree.vue'
import SettingsForm from '../src/components/SettingsForm.vue'
import { confirmAction, pendingConfirm, answerConfirm, setFocusHome } from '../src/stores/confirm.js'
import { toastList, showInfo, showError } from '../src/stores/toasts.js'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { installFakeBridge, appError, deferred } from './support/fakeBridge.js'
import { catalogue, project, setup, run, runSummary } from './support/fixtures.js'
import { codeRun } from './support/runs.js'

const appInfo = { name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', data_dir: '/home/u/.local/share/dev.grumwhistle.kestrelix', debug_build: false }

function coreWith(projects) {
  return {
    app_info: () => appInfo,
    set_keep_cookie_values: () => null,
    list_workflows: () => catalogue,
    list_projects: () => projects,
    list_runs: ({ setupId }) => [runSummary(`${setupId}r1`, setupId, 1)],
    get_run: ({ runId }) => run(runId, 'p1', 's1', { number: 3 }),
  }
}

describe('App', () => {
  let bridge
  let wrapper

  async function mountApp(projects = [project('p1', { name: 'Demo', setups: [setup('s1', { name: 'Web app' })] })]) {
    bridge = installFakeBridge(coreWith(projects))
    wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    return wrapper
  }

  beforeEach(() => {
    localStorage.clear()
    toastList.value = []
    workflowCatalogue.value = []
  })

  afterEach(() => {
    wrapper?.unmount()
    if (pendingConfirm.value) answerConfirm(false)
    bridge?.uninstall()
  })

  it('shows the empty state once loading ends with no project', async () => {
    bridge = installFakeBridge(coreWith([]))
    const loading = deferred()
    bridge.on('list_projects', () => loading.promise)
    wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('.empty-state').exists()).toBe(false)
    loading.resolve([])
    await flushPromises()
    const empty = wrapper.get('.empty-state')
    expect(empty.get('h2').text()).toBe('Start with a project')
    expect(empty.get('p.dim').text()).toBe('A project is one identity provider. Its setups are the ways you use it, each with its own runs.')
    expect(empty.findAll('button').map((b) => [b.text(), b.classes()])).toEqual([['New project', ['primary']], ['Import…', []]])
    expect(wrapper.find('.breadcrumb').exists()).toBe(false)
  })

  it.each([
    ['New project', 'create_project', { name: '' }],
    ['Import…', 'import_project_from_file', {}],
  ])('starts from the empty state with %s', async (label, command, args) => {
    await mountApp([])
    bridge.on(command, () => null)
    await wrapper.findAll('.empty-state button').find((b) => b.text() === label).trigger('click')
    await flushPromises()
    expect(bridge.calls).toContainEqual({ name: command, args })
  })

  it('marks its mount element once the workspace has started', async () => {
    bridge = installFakeBridge(coreWith([]))
    const loading = deferred()
    bridge.on('list_projects', () => loading.promise)
    wrapper = mount(App, { attachTo: document.body })
    const host = wrapper.element.parentElement
    await flushPromises()
    expect(host.getAttribute('data-started')).toBeNull()
    loading.resolve([])
    await flushPromises()
    expect(host.getAttribute('data-started')).toBe('yes')
  })

  it('shows the first project’s page with its breadcrumb', async () => {
    await mountApp()
    expect(wrapper.find('.empty-state').exists()).toBe(false)
    const crumbs = wrapper.get('nav.breadcrumb')
    expect(crumbs.attributes('aria-label')).toBe('Where you are')
    expect(crumbs.text()).toBe('Demo')
    expect(wrapper.getComponent(ProjectPage).props('project').id).toBe('p1')
  })

  it('shows a setup’s page with its runs, and the crumbs lead back', async () => {
    await mountApp()
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'setup', id: 's1' })
    await flushPromises()
    expect(wrapper.get('nav.breadcrumb').text()).toBe('Demo›Web app')
    const page = wrapper.getComponent(SetupPage)
    expect(page.props('setup').id).toBe('s1')
    expect(page.props('runs')).toEqual([runSummary('s1r1', 's1', 1)])
    await wrapper.findAll('.crumb')[0].trigger('click')
    await flushPromises()
    expect(wrapper.findComponent(SetupPage).exists()).toBe(false)
    expect(wrapper.getComponent(ProjectPage).exists()).toBe(true)
  })

  it('shows a selected run with the run crumb marked as the current place', async () => {
    await mountApp()
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r3' })
    await flushPromises()
    const here = wrapper.get('.crumb.here')
    expect([here.text(), here.attributes('aria-current')]).toEqual(['Run 3', 'page'])
    expect(wrapper.get('nav.breadcrumb').text()).toBe('Demo›Web app›Run 3')
    const view = wrapper.getComponent(RunView)
    expect(view.props('run').id).toBe('r3')
    expect(view.get('.run-header .chip').text()).toBe('Authorization code')
  })

  it('shows no page while a selected run loads, and a toast when it cannot be read', async () => {
    await mountApp()
    bridge.on('get_run', () => { throw appError('not_found', 'no run with id r3') })
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r3' })
    await flushPromises()
    expect(wrapper.findComponent(RunView).exists()).toBe(false)
    expect(wrapper.findComponent(ProjectPage).exists()).toBe(false)
    expect(wrapper.find('.breadcrumb').exists()).toBe(false)
    expect(toastList.value.map((t) => t.text)).toEqual(['no run with id r3'])
  })

  it('builds a fresh run page for each selected run', async () => {
    await mountApp()
    bridge.on('get_run', ({ runId }) => codeRun(runId, ['ok', 'failed']))
    bridge.on('step_request', () => ({ state: 'ready', request: null }))
    bridge.on('find_browser', () => '/usr/bin/chromium')
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r3' })
    await flushPromises()
    const first = wrapper.getComponent(RunView).vm.$.uid
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r4' })
    await flushPromises()
    expect(wrapper.getComponent(RunView).props('run').id).toBe('r4')
    expect(wrapper.getComponent(RunView).vm.$.uid).not.toBe(first)
  })

  it('takes a card’s answer that comes after the user left its run into the tree, not the page', async () => {
    await mountApp()
    bridge.on('get_run', ({ runId }) => codeRun(runId, ['ok', 'pending']))
    bridge.on('step_request', () => ({ state: 'ready', request: { method: 'GET', url: 'https://op.test/auth', headers: [], params: [] } }))
    bridge.on('find_browser', () => '/usr/bin/chromium')
    const browser = deferred()
    bridge.on('send_step', () => browser.promise)
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r3' })
    await flushPromises()
    await wrapper.findAll('.run-view button').find((b) => b.text() === 'Open browser').trigger('click')
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'run', id: 'r4' })
    await flushPromises()
    const before = bridge.calls.length
    bridge.on('list_runs', ({ setupId }) => [runSummary('r3', setupId, 3, ['ok', 'ok'])])
    browser.resolve(codeRun('r3', ['ok', 'ok']))
    await flushPromises()
    expect(bridge.calls.slice(before).map((c) => c.name)).toEqual(['list_runs', 'list_projects'])
    expect(wrapper.getComponent(RunView).props('run')).toEqual(codeRun('r4', ['ok', 'pending']))
    expect(wrapper.getComponent(ProjectTree).props('runsBySetup').s1).toEqual([runSummary('r3', 's1', 3, ['ok', 'ok'])])
  })

  it('builds a fresh project page for each project id', async () => {
    await mountApp([project('p1'), project('p2')])
    const first = wrapper.getComponent(ProjectPage).vm.$.uid
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'project', id: 'p2' })
    await flushPromises()
    expect(wrapper.getComponent(ProjectPage).vm.$.uid).not.toBe(first)
  })

  it('hands the tree the store’s records and takes its events', async () => {
    await mountApp()
    const tree = wrapper.getComponent(ProjectTree)
    expect(tree.props()).toEqual({
      projects: [project('p1', { name: 'Demo', setups: [setup('s1', { name: 'Web app' })] })],
      runsBySetup: {},
      expanded: [],
      selection: { kind: 'project', id: 'p1' },
    })
    await tree.vm.$emit('toggle', 'p1')
    expect(tree.props('expanded')).toEqual(['p1'])
    bridge.on('create_run', () => run('r9', 'p1', 's1'))
    await tree.vm.$emit('new-run', 's1')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'create_run').args).toEqual({ setupId: 's1', fromRun: null })
  })

  it('gives the pages its store and answers their events with the store’s actions', async () => {
    await mountApp()
    const page = wrapper.getComponent(ProjectPage)
    const renamed = project('p1', { name: 'Renamed', setups: [setup('s1', { name: 'Web app' })] })
    bridge.on('update_project_settings', () => renamed)
    await page.getComponent(SettingsForm).vm.$emit('set', 'scope', 'openid email')
    await flushPromises()
    expect(wrapper.get('nav.breadcrumb').text()).toBe('Renamed')
    bridge.on('export_project_to_file', () => null)
    bridge.on('create_setup', () => project('p1', { setups: [setup('s1'), setup('s9')] }))
    await page.vm.$emit('export')
    await page.vm.$emit('new-setup', 'jwt_bearer')
    await flushPromises()
    expect(bridge.calls.filter((c) => ['export_project_to_file', 'create_setup'].includes(c.name))).toEqual([
      { name: 'export_project_to_file', args: { id: 'p1' } },
      { name: 'create_setup', args: { projectId: 'p1', name: '', workflow: 'jwt_bearer' } },
    ])
    const setupPage = wrapper.getComponent(SetupPage)
    expect(setupPage.props('setup').id).toBe('s9')
    bridge.on('create_run', () => run('r5', 'p1', 's9'))
    bridge.on('get_run', ({ runId }) => run(runId, 'p1', 's9', { number: 5 }))
    await setupPage.vm.$emit('new-run')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'create_run').args).toEqual({ setupId: 's9', fromRun: null })
    expect(wrapper.get('.crumb.here').text()).toBe('Run 5')
    await wrapper.getComponent(RunView).vm.$emit('run-again', 'r5')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'create_run').at(-1).args).toEqual({ setupId: 's9', fromRun: 'r5' })
  })

  it.each([
    ['a discovery fetched on the project page', 'discover_project', [], async () => {
      await wrapper.get('input[aria-label="Issuer or well-known URL"]').setValue('https://op.test')
      await wrapper.get('input[aria-label="Issuer or well-known URL"]').trigger('keyup', { key: 'Enter' })
    }, { discovery_url: 'https://op.test', config: { issuer: 'https://op.test' } }],
    ['a secret entered in the setup page’s form', 'set_client_secret', [{ kind: 'setup', id: 's1' }], async () => {
      await wrapper.get('input[type=password]').setValue('s3cret')
      await wrapper.get('input[type=password]').trigger('keydown', { key: 'Enter' })
    }, { setups: [setup('s1', { name: 'Web app', overrides: { client_auth: 'client_secret_post' }, has_client_secret: true })] }],
  ])('takes the answer to %s after the user has left the page', async (_, command, path, act, fill) => {
    const before = project('p1', { name: 'Demo', setups: [setup('s1', { name: 'Web app', overrides: { client_auth: 'client_secret_post' } })] })
    await mountApp([before, project('p2', { name: 'Other' })])
    if (path.length > 0) {
      await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: path[0].kind, id: path[0].id })
      await flushPromises()
    }
    const answer = deferred()
    bridge.on(command, () => answer.promise)
    await act()
    await flushPromises()
    expect(bridge.names()).toContain(command)
    await wrapper.getComponent(ProjectTree).vm.$emit('select', { kind: 'project', id: 'p2' })
    await flushPromises()
    const after = { ...before, ...fill, config: { ...before.config, ...fill.config } }
    answer.resolve(after)
    await flushPromises()
    expect(wrapper.getComponent(ProjectTree).props('projects')[0]).toEqual(after)
  })

  describe('the splitter', () => {
    const columns = () => wrapper.get('.workspace').element.style.gridTemplateColumns

    it('is a vertical separator that the keyboard reaches', async () => {
      await mountApp()
      const splitter = wrapper.get('.splitter')
      expect(splitter.attributes()).toMatchObject({
        role: 'separator', 'aria-orientation': 'vertical', 'aria-label': 'Resize the project tree', tabindex: '0',
        title: 'Drag to resize; double-click for the default width',
      })
      expect(columns()).toBe('290px 6px minmax(0, 1fr)')
    })

    it('moves by 16 px per arrow key within 180…560, and double-click gives 290', async () => {
      localStorage.setItem('kestrelix:sidebar-width', '190')
      await mountApp()
      const splitter = wrapper.get('.splitter')
      await splitter.trigger('keydown', { key: 'ArrowLeft' })
      expect(columns()).toBe('180px 6px minmax(0, 1fr)')
      await splitter.trigger('keydown', { key: 'ArrowLeft' })
      expect(columns()).toBe('180px 6px minmax(0, 1fr)')
      await splitter.trigger('keydown', { key: 'ArrowRight' })
      await splitter.trigger('keydown', { key: 'Enter' })
      expect(columns()).toBe('196px 6px minmax(0, 1fr)')
      expect(localStorage.getItem('kestrelix:sidebar-width')).toBe('196')
      await splitter.trigger('dblclick')
      expect(columns()).toBe('290px 6px minmax(0, 1fr)')
    })

    it('follows a drag and stops at 560', async () => {
      await mountApp()
      const splitter = wrapper.get('.splitter')
      splitter.element.setPointerCapture = vi.fn()
      await splitter.trigger('pointerdown', { clientX: 300, pointerId: 1 })
      await splitter.trigger('pointermove', { clientX: 350 })
      expect(columns()).toBe('340px 6px minmax(0, 1fr)')
      await splitter.trigger('pointermove', { clientX: 900 })
      expect(columns()).toBe('560px 6px minmax(0, 1fr)')
      await splitter.trigger('pointerup', { clientX: 900 })
      await splitter.trigger('pointermove', { clientX: 100 })
      expect(columns()).toBe('560px 6px minmax(0, 1fr)')
      expect(splitter.element.setPointerCapture).toHaveBeenCalledWith(1)
    })

    it.each([
      ['a text', '"wide"', '290px'],
      ['a JSON null', 'null', '290px'],
      ['far too wide', '5000', '560px'],
      ['far too narrow', '-40', '180px'],
      ['not JSON at all', '{', '290px'],
    ])('uses a stored width that is %s safely', async (_, stored, width) => {
      localStorage.setItem('kestrelix:sidebar-width', stored)
      await mountApp()
      expect(columns()).toBe(`${width} 6px minmax(0, 1fr)`)
    })
  })
})

describe('AppHeader', () => {
  let bridge
  afterEach(() => bridge.uninstall())

  it('shows the product, its version, the shell and where the data lives', async () => {
    bridge = installFakeBridge({ app_info: () => appInfo })
    const header = mount(AppHeader)
    expect(header.get('h1').text()).toBe('Kestrelix')
    expect(header.findAll('.badge').map((b) => b.text())).toEqual(['v0.1.0', 'GTK · WebKitGTK'])
    expect(header.find('.meta').exists()).toBe(false)
    await flushPromises()
    expect(header.get('.meta').text()).toBe('dev.grumwhistle.kestrelix · data in /home/u/.local/share/dev.grumwhistle.kestrelix')
    expect(header.find('button').exists()).toBe(false)
    expect(bridge.calls).toEqual([{ name: 'app_info', args: {} }])
  })

  it('offers DevTools only in a debug build, and ignores what toggling answers', async () => {
    bridge = installFakeBridge({ app_info: () => ({ ...appInfo, debug_build: true }), toggle_devtools: () => { throw 'refused' } })
    const header = mount(AppHeader)
    await flushPromises()
    const button = header.get('button.icon')
    expect(button.text()).toBe('DevTools')
    await button.trigger('click')
    await flushPromises()
    expect(bridge.names()).toEqual(['app_info', 'toggle_devtools'])
  })

  it.each([
    ['an AppError', () => { throw appError('failed', 'no app data directory: HOME is not set') }, 'Backend unreachable: no app data directory: HOME is not set'],
    ['the shell’s refusal', () => { throw 'unknown command app_info' }, 'Backend unreachable: unknown command app_info'],
  ])('says the backend is unreachable on %s, with no toast and no DevTools', async (_, handle, text) => {
    toastList.value = []
    bridge = installFakeBridge({ app_info: handle })
    const header = mount(AppHeader)
    await flushPromises()
    expect(header.get('.meta').text()).toBe(text)
    expect(header.find('button').exists()).toBe(false)
    expect(toastList.value).toEqual([])
  })
})

describe('ConfirmDialog', () => {
  let wrapper
  afterEach(() => {
    if (pendingConfirm.value) answerConfirm(false)
    wrapper.unmount()
  })

  async function ask(request) {
    const answer = confirmAction(request)
    await flushPromises()
    return answer
  }

  it('shows the request, puts the focus on Cancel, and answers yes for its confirm button', async () => {
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    expect(wrapper.find('.modal-overlay').exists()).toBe(false)
    const answer = ask({ title: 'Delete "Demo"?', message: 'This can’t be undone.' })
    await flushPromises()
    const box = wrapper.get('.modal')
    expect(box.attributes()).toMatchObject({ role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': 'confirm-title' })
    expect(wrapper.get('#confirm-title').text()).toBe('Delete "Demo"?')
    expect(box.get('p').classes()).toEqual(['wrap'])
    const [cancel, confirm] = box.findAll('.row.end button')
    expect([cancel.text(), confirm.text(), confirm.classes()]).toEqual(['Cancel', 'Delete', ['danger-fill']])
    expect(document.activeElement).toBe(cancel.element)
    await confirm.trigger('click')
    await expect(answer).resolves.toBe(true)
    expect(wrapper.find('.modal-overlay').exists()).toBe(false)
  })

  it('draws a confirm button that is no danger in the accent colour', async () => {
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    ask({ title: 'Go?', message: 'Sure.', confirmLabel: 'Go', danger: false })
    await flushPromises()
    expect(wrapper.findAll('.row.end button')[1].classes()).toEqual(['primary'])
  })

  it.each([
    ['Cancel', (w) => w.findAll('.row.end button')[0].trigger('click'), false],
    ['Escape inside the dialog', (w) => w.get('.row.end button').trigger('keydown', { key: 'Escape' }), false],
    ['a click on the overlay', (w) => w.get('.modal-overlay').trigger('click'), false],
  ])('answers no for %s', async (_, act, value) => {
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    const answer = ask({ title: 'Delete run 2?', message: 'x' })
    await flushPromises()
    await act(wrapper)
    await expect(answer).resolves.toBe(value)
  })

  it('answers nothing for a click inside the box, nor for Escape outside the dialog', async () => {
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    ask({ title: 'Delete run 2?', message: 'x' })
    await flushPromises()
    await wrapper.get('.modal p').trigger('click')
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(wrapper.find('.modal').exists()).toBe(true)
  })

  it('keeps Tab and Shift+Tab inside the box while it is open', async () => {
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    ask({ title: 'Delete run 2?', message: 'x' })
    await flushPromises()
    const tab = (shiftKey) => {
      // Shift+Tab as WebKitGTK sends it: named by its code only.
      const event = new KeyboardEvent('keydown', { key: shiftKey ? 'Unidentified' : 'Tab', code: 'Tab', shiftKey, bubbles: true, cancelable: true })
      document.activeElement.dispatchEvent(event)
      // What the browser's own Tab does when the dialog lets it through.
      if (!event.defaultPrevented) {
        const buttons = [...document.querySelectorAll('.modal button')]
        buttons[buttons.indexOf(document.activeElement) + (shiftKey ? -1 : 1)].focus()
      }
      return document.activeElement.textContent.trim()
    }
    expect([tab(false), tab(false), tab(false), tab(true), tab(true)]).toEqual(['Delete', 'Cancel', 'Delete', 'Cancel', 'Delete'])
  })

  it.each([
    ['Cancel', false],
    ['Delete', true],
  ])('gives the focus back to where it was when it closes by %s', async (label, value) => {
    const opener = document.createElement('button')
    document.body.append(opener)
    opener.focus()
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    const answer = ask({ title: 'Delete run 2?', message: 'x' })
    await flushPromises()
    expect(document.activeElement.textContent.trim()).toBe('Cancel')
    await wrapper.findAll('.row.end button').find((b) => b.text() === label).trigger('click')
    await expect(answer).resolves.toBe(value)
    await flushPromises()
    expect(document.activeElement).toBe(opener)
    opener.remove()
  })

  it('gives the focus to the registered home when the place it came from is gone', async () => {
    const opener = document.createElement('button')
    const home = document.createElement('button')
    document.body.append(opener, home)
    const leave = setFocusHome(() => home.focus())
    opener.focus()
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    ask({ title: 'Delete run 2?', message: 'x' })
    await flushPromises()
    opener.remove()
    answerConfirm(false)
    await flushPromises()
    expect(document.activeElement).toBe(home)
    leave()
    home.remove()
  })

  it('answers the older request no when a newer one comes, and focuses Cancel again', async () => {
    wrapper = mount(ConfirmDialog, { attachTo: document.body })
    const first = ask({ title: 'First?', message: 'x' })
    await flushPromises()
    document.activeElement.blur()
    const second = ask({ title: 'Second?', message: 'y' })
    await expect(first).resolves.toBe(false)
    await flushPromises()
    expect(wrapper.get('h2').text()).toBe('Second?')
    expect(document.activeElement.textContent).toBe('Cancel')
    answerConfirm(true)
    await expect(second).resolves.toBe(true)
  })
})

describe('ToastHost', () => {
  beforeEach(() => {
    toastList.value = []
  })

  it('lists the toasts oldest first in a polite live region, each with its close button', async () => {
    const host = mount(ToastHost)
    showInfo('Exported "Demo" to /tmp/Demo.kestrelix.json.')
    const id = showError({ code: 'not_found', message: 'no project with id p1' })
    await host.vm.$nextTick()
    expect(host.get('.toasts').attributes('aria-live')).toBe('polite')
    expect(host.findAll('.toast').map((t) => [t.classes(), t.get('.wrap').text()])).toEqual([
      [['toast', 'info'], 'Exported "Demo" to /tmp/Demo.kestrelix.json.'],
      [['toast', 'error'], 'no project with id p1'],
    ])
    const close = host.findAll('.toast')[1].get('button')
    expect([close.text(), close.attributes('aria-label'), close.classes()]).toEqual(['✕', 'Close', ['icon']])
    await close.trigger('click')
    expect(toastList.value.map((t) => t.id)).not.toContain(id)
    expect(host.findAll('.toast')).toHaveLength(1)
  })
})
