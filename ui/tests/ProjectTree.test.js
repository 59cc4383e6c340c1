import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ProjectTree from '../src/components/ProjectTree.vue'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { catalogue, project, setup, runSummary, overrides } from './support/fixtures.js'

const runs = (setupId, count) => Array.from({ length: count }, (_, i) => runSummary(`${setupId}r${count - i}`, setupId, count - i))

describe('ProjectTree', () => {
  let wrapper

  function mountTree(props = {}) {
    wrapper = mount(ProjectTree, {
      attachTo: document.body,
      props: {
        projects: [
          project('p1', { name: 'Demo', setups: [setup('s1', { name: 'Web app' }), setup('s2', { name: 'Service', workflow: 'client_credentials' })] }),
          project('p2', { name: 'Lonely', setups: [setup('s3', { name: 'Only' })] }),
        ],
        runsBySetup: {},
        expanded: [],
        selection: null,
        ...props,
      },
    })
    return wrapper
  }

  const rows = () => wrapper.findAll('.tree-row').map((row) => ({
    classes: row.classes().join(' '),
    text: [...row.element.children].filter((el) => !el.classList.contains('menu-button')).map((el) => el.textContent.trim()).join('|'),
  }))
  const menuLabels = () => [...document.body.querySelectorAll('.menu .menu-item')].map((el) => el.textContent.trim())

  async function openMenu(label) {
    await wrapper.get(`[aria-label="${label}"]`).trigger('click')
  }

  beforeEach(() => {
    workflowCatalogue.value = catalogue
  })

  afterEach(() => {
    wrapper?.unmount()
  })

  it('is a navigation labelled Projects with its header buttons', async () => {
    mountTree()
    expect(wrapper.get('nav').attributes('aria-label')).toBe('Projects')
    const [newButton, importButton] = wrapper.findAll('.tree-header button')
    expect([newButton.text(), newButton.attributes('title')]).toEqual(['＋ New', 'New project'])
    expect([importButton.text(), importButton.attributes('title')]).toEqual(['Import…', 'Add a project from an exported JSON file'])
    await newButton.trigger('click')
    await importButton.trigger('click')
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['new-project', 'import']))
  })

  it('says so when there are no projects', () => {
    mountTree({ projects: [] })
    expect(wrapper.get('.tree-empty').text()).toBe('No projects yet.')
    expect(wrapper.get('.tree-empty').classes()).toEqual(['dim', 'small', 'tree-empty'])
  })

  it('shows folded projects, then the setups and runs of unfolded ones', () => {
    mountTree({
      expanded: ['p1', 's1'],
      runsBySetup: { s1: [runSummary('r2', 's1', 2, ['ok', 'failed']), runSummary('r1', 's1', 1, ['ok', 'pending', 'pending'])] },
      selection: { kind: 'setup', id: 's1' },
    })
    expect(rows()).toEqual([
      { classes: 'tree-row depth-0', text: '▾|Demo|OIDC' },
      { classes: 'tree-row depth-1 selected', text: '▾|Web app|code · PKCE' },
      { classes: 'tree-row depth-2', text: '✗|Run 2|step 2' },
      { classes: 'tree-row depth-2', text: '•|Run 1|step 2 of 3' },
      { classes: 'tree-row depth-1', text: '▸|Service|M2M' },
      { classes: 'tree-row depth-0', text: '▸|Lonely|OIDC' },
    ])
    expect(wrapper.findAll('.run-mark').map((mark) => mark.classes())).toEqual([['run-mark', 'bad'], ['run-mark', 'dim']])
  })

  it('marks the chevrons for assistive technology and toggles without selecting', async () => {
    mountTree({ expanded: ['p1'] })
    const [open, , , closed] = wrapper.findAll('.chevron')
    expect([open.attributes('aria-label'), open.attributes('aria-expanded')]).toEqual(['Fold', 'true'])
    expect([closed.attributes('aria-label'), closed.attributes('aria-expanded')]).toEqual(['Unfold', 'false'])
    await closed.trigger('click')
    expect(wrapper.emitted('toggle')).toEqual([['p2']])
    expect(wrapper.emitted('select')).toBeUndefined()
  })

  it.each([
    [0, { kind: 'project', id: 'p1' }],
    [1, { kind: 'setup', id: 's1' }],
    [2, { kind: 'run', id: 'r1' }],
  ])('selects the clicked row %i', async (index, selection) => {
    mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: [runSummary('r1', 's1', 1)] } })
    await wrapper.findAll('.tree-row')[index].trigger('click')
    expect(wrapper.emitted('select')).toEqual([[selection]])
  })

  describe('run lists', () => {
    it.each([
      ['five runs, all shown', 5, ['Run 5', 'Run 4', 'Run 3', 'Run 2', 'Run 1'], null],
      ['seven runs, the five newest', 7, ['Run 7', 'Run 6', 'Run 5', 'Run 4', 'Run 3'], 'older… (2)'],
    ])('%s', (_, count, shown, more) => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: runs('s1', count) } })
      expect(wrapper.findAll('.depth-2 .tree-label').map((label) => label.text())).toEqual(shown)
      expect(wrapper.find('button.tree-more').exists() ? wrapper.get('button.tree-more').text() : null).toBe(more)
    })

    it('shows every run after “older…”, also runs added later', async () => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: runs('s1', 7) } })
      await wrapper.get('button.tree-more').trigger('click')
      expect(wrapper.findAll('.depth-2')).toHaveLength(7)
      expect(wrapper.find('button.tree-more').exists()).toBe(false)
      await wrapper.setProps({ runsBySetup: { s1: runs('s1', 9) } })
      expect(wrapper.findAll('.depth-2')).toHaveLength(9)
    })

    it.each([
      ['not loaded yet', {}],
      ['loaded and empty', { s1: [] }],
    ])('says “no runs yet” for an unfolded setup whose runs are %s', (_, runsBySetup) => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup })
      expect(wrapper.get('span.tree-more').text()).toBe('no runs yet')
      expect(wrapper.get('span.tree-more').classes()).toEqual(['tree-more', 'dim'])
    })
  })

  describe('menus', () => {
    it('offers a project’s actions, and raises their events', async () => {
      mountTree()
      await openMenu('Actions for Demo')
      expect(menuLabels()).toEqual([
        'New setup: Authorization code', 'New setup: S2S (JWT bearer)', 'New setup: M2M (client credentials)', 'Rename', 'Export…', 'Delete…',
      ])
      expect(document.body.querySelectorAll('.menu .menu-separator')).toHaveLength(2)
      document.body.querySelectorAll('.menu .menu-item')[1].click()
      await openMenu('Actions for Demo')
      document.body.querySelectorAll('.menu .menu-item')[4].click()
      await openMenu('Actions for Demo')
      document.body.querySelectorAll('.menu .menu-item')[5].click()
      expect(wrapper.emitted('new-setup')).toEqual([['p1', 'jwt_bearer']])
      expect(wrapper.emitted('export')).toEqual([['p1']])
      expect(wrapper.emitted('delete')).toEqual([['project', 'p1']])
      expect(wrapper.emitted('select')).toBeUndefined()
    })

    it.each([
      ['a setup beside another', 'Actions for Web app', ['New run', 'Rename', 'Duplicate', 'Delete…']],
      ['a project’s only setup', 'Actions for Only', ['New run', 'Rename', 'Duplicate']],
    ])('offers %s its actions', async (_, label, items) => {
      mountTree({ expanded: ['p1', 'p2'] })
      await openMenu(label)
      expect(menuLabels()).toEqual(items)
    })

    it('raises a setup’s and a run’s events', async () => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: [runSummary('r3', 's1', 3)] } })
      const pick = async (label, index) => {
        await openMenu(label)
        document.body.querySelectorAll('.menu .menu-item')[index].click()
      }
      await pick('Actions for Web app', 0)
      await pick('Actions for Web app', 2)
      await pick('Actions for Web app', 3)
      await pick('Actions for run 3', 0)
      await pick('Actions for run 3', 1)
      expect(wrapper.emitted('new-run')).toEqual([['s1']])
      expect(wrapper.emitted('duplicate')).toEqual([['s1']])
      expect(wrapper.emitted('run-again')).toEqual([['r3']])
      expect(wrapper.emitted('delete')).toEqual([['setup', 's1'], ['run', 'r3']])
    })

    it('opens one shared list for the pressed “⋯”, which says so while it is open', async () => {
      mountTree({ expanded: ['p1'] })
      const buttons = wrapper.findAll('.menu-button')
      expect(buttons.map((b) => [b.text(), b.attributes('aria-haspopup'), b.attributes('aria-expanded')])).toEqual(
        Array(4).fill(['⋯', 'menu', 'false']),
      )
      await openMenu('Actions for Web app')
      const button = wrapper.get('[aria-label="Actions for Web app"]')
      expect([button.attributes('aria-expanded'), button.classes()]).toEqual(['true', ['menu-button', 'open']])
      expect(document.body.querySelectorAll('.menu')).toHaveLength(1)
      // Another row's button moves the list to that row; a second click on it closes it.
      await openMenu('Actions for Service')
      expect(button.attributes('aria-expanded')).toBe('false')
      expect(menuLabels()).toEqual(['New run', 'Rename', 'Duplicate', 'Delete…'])
      await openMenu('Actions for Service')
      expect(document.body.querySelector('.menu')).toBeNull()
      expect(wrapper.findAll('.menu-button.open')).toHaveLength(0)
      expect(wrapper.emitted('select')).toBeUndefined()
    })

    it('closes the list when its row goes', async () => {
      mountTree({ expanded: ['p1'] })
      await openMenu('Actions for Service')
      await wrapper.setProps({ expanded: [] })
      expect(document.body.querySelector('.menu')).toBeNull()
    })

    it('builds a project menu from the catalogue as it stands', async () => {
      workflowCatalogue.value = []
      mountTree()
      await openMenu('Actions for Demo')
      expect(menuLabels()).toEqual(['Rename', 'Export…', 'Delete…'])
    })
  })

  describe('rename in place', () => {
    async function startRename(label = 'Actions for Demo', index = 3) {
      await openMenu(label)
      document.body.querySelectorAll('.menu .menu-item')[index].click()
      await wrapper.vm.$nextTick()
      await wrapper.vm.$nextTick()
      return wrapper.get('.tree-rename')
    }

    it('puts the focus in the input with its whole text selected', async () => {
      mountTree()
      const input = await startRename()
      expect(document.activeElement).toBe(input.element)
      expect(input.element.value).toBe('Demo')
      expect([input.element.selectionStart, input.element.selectionEnd]).toEqual([0, 4])
    })

    it('sends one trimmed rename on Enter, and nothing more when the focus then leaves', async () => {
      mountTree()
      const input = await startRename()
      await input.setValue('  Staging  ')
      await input.trigger('keydown', { key: 'Enter' })
      await input.trigger('blur')
      expect(wrapper.emitted('rename')).toEqual([['project', 'p1', 'Staging']])
      expect(wrapper.find('.tree-rename').exists()).toBe(false)
    })

    it('sends the rename of a setup when the focus leaves', async () => {
      mountTree({ expanded: ['p1'] })
      const input = await startRename('Actions for Service', 1)
      await input.setValue('Backend')
      await input.trigger('blur')
      expect(wrapper.emitted('rename')).toEqual([['setup', 's2', 'Backend']])
    })

    it.each([
      ['Escape', async (input) => { await input.setValue('Other'); await input.trigger('keydown', { key: 'Escape' }) }],
      ['Enter on a blank name', async (input) => { await input.setValue('   '); await input.trigger('keydown', { key: 'Enter' }) }],
      ['Enter on the same name', async (input) => { await input.setValue(' Demo '); await input.trigger('keydown', { key: 'Enter' }) }],
    ])('sends nothing after %s and keeps the name', async (_, act) => {
      mountTree()
      const input = await startRename()
      await act(input)
      expect(wrapper.emitted('rename')).toBeUndefined()
      expect(wrapper.get('.tree-label').text()).toBe('Demo')
    })

    it('does not select the row for a click in the input', async () => {
      mountTree()
      const input = await startRename()
      await input.trigger('click')
      expect(wrapper.emitted('select')).toBeUndefined()
    })
  })

  describe('keyboard', () => {
    const focusedText = () => {
      const el = document.activeElement
      return el.children.length > 0 ? [...el.children].map((part) => part.textContent.trim()).join('|') : el.textContent.trim()
    }
    const press = async (name, extra = {}) => {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...extra }))
      await flushPromises()
    }
    const stopsOf = () => [...wrapper.element.querySelectorAll('[tabindex="0"]')].map((el) => el.getAttribute('aria-label') ?? el.className)

    it('is one tab stop for its rows, on the selected row, with that row’s own buttons after it', () => {
      mountTree({ expanded: ['p1'], selection: { kind: 'setup', id: 's2' } })
      expect(stopsOf()).toEqual(['tree-row depth-1 selected', 'Unfold', 'Actions for Service'])
      expect(wrapper.findAll('.tree-row').map((row) => row.attributes('tabindex'))).toEqual(['-1', '-1', '0', '-1'])
    })

    it('puts the stop on the first row when nothing shown is selected', () => {
      mountTree({ selection: { kind: 'run', id: 'gone' } })
      expect(stopsOf()).toEqual(['tree-row depth-0', 'Unfold', 'Actions for Demo'])
    })

    it('walks the rows shown with Up, Down, Home and End, stopping on “older…”', async () => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: runs('s1', 7) } })
      wrapper.get('.tree-row').element.focus()
      const walk = []
      for (const name of ['ArrowDown', 'ArrowDown', 'End', 'ArrowUp', 'ArrowUp', 'Home', 'ArrowUp']) {
        await press(name)
        walk.push(focusedText())
      }
      expect(walk).toEqual([
        '▾|Web app|code · PKCE|⋯', '•|Run 7|step 1 of 1|⋯', '▸|Lonely|OIDC|⋯', '▸|Service|M2M|⋯', 'older… (2)', '▾|Demo|OIDC|⋯', '▾|Demo|OIDC|⋯',
      ])
      expect(stopsOf()[0]).toBe('tree-row depth-0')
    })

    it('presses “older…” with Enter, and the first run it shows takes the focus', async () => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: runs('s1', 7) } })
      wrapper.get('button.tree-more').element.focus()
      // The button's own Enter is a click.
      wrapper.get('button.tree-more').element.click()
      await flushPromises()
      expect(focusedText()).toBe('•|Run 2|step 1 of 1|⋯')
      await press('Enter')
      expect(wrapper.emitted('select')).toEqual([[{ kind: 'run', id: 's1r2' }]])
    })

    it('unfolds and folds with Right and Left, and steps to the first child and to the parent', async () => {
      mountTree({ expanded: ['p1'] })
      wrapper.get('.tree-row.depth-0').element.focus()
      await press('ArrowLeft')
      expect(wrapper.emitted('toggle')).toEqual([['p1']])
      await press('ArrowRight')
      expect(focusedText()).toBe('▸|Web app|code · PKCE|⋯')
      await press('ArrowRight')
      expect(wrapper.emitted('toggle')).toEqual([['p1'], ['s1']])
      await press('ArrowLeft')
      expect(focusedText()).toBe('▾|Demo|OIDC|⋯')
      wrapper.findAll('.tree-row')[3].element.focus()
      await press('ArrowRight')
      expect(wrapper.emitted('toggle')).toEqual([['p1'], ['s1'], ['p2']])
      expect(wrapper.emitted('select')).toBeUndefined()
    })

    it('selects the focused row with Enter', async () => {
      mountTree({ expanded: ['p1'] })
      wrapper.findAll('.tree-row')[2].element.focus()
      await press('Enter')
      expect(wrapper.emitted('select')).toEqual([[{ kind: 'setup', id: 's2' }]])
    })

    it('leaves keys on a row’s buttons to the buttons', async () => {
      mountTree({ expanded: ['p1'] })
      wrapper.get('.tree-row .chevron').element.focus()
      await press('ArrowDown')
      await press('Enter')
      expect(document.activeElement).toBe(wrapper.get('.tree-row .chevron').element)
      expect(wrapper.emitted('select')).toBeUndefined()
    })

    it.each([
      ['Enter', 'New run'],
      [' ', 'New run'],
      ['ArrowDown', 'New run'],
      ['ArrowUp', 'Delete…'],
    ])('opens a row’s menu on “%s” with the focus on its entry', async (name, entry) => {
      mountTree({ expanded: ['p1'] })
      wrapper.get('[aria-label="Actions for Web app"]').element.focus()
      await press(name)
      expect(menuLabels()).toEqual(['New run', 'Rename', 'Duplicate', 'Delete…'])
      expect(focusedText()).toBe(entry)
      await press('Escape')
      expect(document.activeElement).toBe(wrapper.get('[aria-label="Actions for Web app"]').element)
      expect(document.body.querySelector('.menu')).toBeNull()
    })

    it('gives the focus to the tab stop when the row that had it goes', async () => {
      mountTree({ expanded: ['p1', 's1'], runsBySetup: { s1: [runSummary('r1', 's1', 1)] } })
      wrapper.get('[aria-label="Actions for run 1"]').element.focus()
      await wrapper.setProps({ runsBySetup: { s1: [] }, selection: { kind: 'setup', id: 's1' } })
      await flushPromises()
      expect(focusedText()).toBe('▾|Web app|code · PKCE|⋯')
    })

    it('moves the focus to the rename input and back to its row when the rename ends', async () => {
      mountTree()
      wrapper.get('[aria-label="Actions for Demo"]').element.focus()
      await press('Enter')
      for (let i = 0; i < 3; i++) await press('ArrowDown')
      expect(focusedText()).toBe('Rename')
      document.activeElement.click()
      await flushPromises()
      expect(document.activeElement).toBe(wrapper.get('.tree-rename').element)
      await press('Escape')
      expect(focusedText()).toBe('▸|Demo|OIDC|⋯')
    })
  })

  // A column 285 px high (ten rows of 28.5 px) over many rows, laid out by hand: jsdom lays out nothing.
  describe('drawn near the view', () => {
    const rowPx = 28.5
    const headerPx = 30
    let column
    let scrollTop

    function mountBig(count, props = {}) {
      column = document.createElement('div')
      column.style.overflowY = 'auto'
      document.body.append(column)
      scrollTop = 0
      Object.defineProperty(column, 'clientHeight', { configurable: true, get: () => 10 * rowPx })
      Object.defineProperty(column, 'scrollTop', {
        configurable: true,
        get: () => scrollTop,
        set: (value) => { scrollTop = Math.max(0, Math.min(value, headerPx + count * rowPx - 10 * rowPx)) },
      })
      vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function place() {
        if (this === column) return { top: 0, height: 10 * rowPx }
        if (this.classList.contains('tree-rows')) return { top: headerPx - scrollTop, height: count * rowPx }
        return { top: 0, height: rowPx }
      })
      const projects = Array.from({ length: count }, (_, i) => project(`p${i}`, { name: `P${i}` }))
      wrapper = mount(ProjectTree, { attachTo: column, props: { projects, runsBySetup: {}, expanded: [], selection: null, ...props } })
      return wrapper
    }

    const drawnNames = () => wrapper.findAll('.tree-row .tree-label').map((label) => label.text())
    const gapRows = () => wrapper.findAll('.tree-gap').map((gap) => Number(gap.element.style.height.match(/calc\((\d+) \*/)[1]))
    const scrollTo = async (px) => {
      column.scrollTop = px
      column.dispatchEvent(new Event('scroll'))
      await flushPromises()
    }

    afterEach(() => {
      column?.remove()
      column = null
    })

    it('draws the rows in and near the view, with spacers for the rest', async () => {
      mountBig(1000)
      await flushPromises()
      const names = drawnNames()
      expect(names[0]).toBe('P0')
      expect(names.length).toBeGreaterThanOrEqual(10)
      expect(names.length).toBeLessThan(100)
      expect(names).toEqual(names.map((_, i) => `P${i}`))
      expect(gapRows()).toEqual([1000 - names.length])
      await scrollTo(headerPx + 990 * rowPx)
      expect(drawnNames().at(-1)).toBe('P999')
      expect(drawnNames()).toContain('P990')
      // The row holding the tab stop (the first) stays drawn while scrolled away.
      expect(drawnNames()[0]).toBe('P0')
      const drawn = drawnNames().length
      expect(gapRows().reduce((a, b) => a + b, 0)).toBe(1000 - drawn)
    })

    it('draws the view at once on its first drawing, and the rest near the view once it has been shown', async () => {
      mountBig(1000)
      await flushPromises()
      const first = drawnNames()
      expect(first.slice(0, 10)).toEqual(Array.from({ length: 10 }, (_, i) => `P${i}`))
      expect(first.length).toBeLessThan(30)
      await vi.waitFor(() => expect(drawnNames()).toContain('P80'))
      expect(gapRows()).toEqual([1000 - drawnNames().length])
    })

    it('walks past the drawn rows, scrolling the next one into view and drawing it before it takes the focus', async () => {
      mountBig(1000)
      await flushPromises()
      wrapper.get('.tree-row').element.focus()
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }))
      await flushPromises()
      expect(document.activeElement.querySelector('.tree-label').textContent).toBe('P999')
      expect(scrollTop).toBe(headerPx + 990 * rowPx)
      for (let i = 0; i < 40; i++) {
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }))
        await flushPromises()
      }
      expect(document.activeElement.querySelector('.tree-label').textContent).toBe('P959')
      expect(scrollTop).toBe(headerPx + 959 * rowPx)
    })

    it('on a fold, shows at once the rows it had drawn below the view, and draws the rest near the view after the frame', async () => {
      const setups = Array.from({ length: 60 }, (_, i) => setup(`s${i}`, { name: `S${i}` }))
      mountBig(1000)
      await wrapper.setProps({ projects: [project('p0', { name: 'P0', setups }), ...wrapper.props('projects').slice(1)], expanded: ['p0'] })
      // The part near the view is drawn whole once the change has been shown.
      await vi.waitFor(() => expect(drawnNames()).toContain('P35'))
      const before = drawnNames()
      expect(before.slice(0, 3)).toEqual(['P0', 'S0', 'S1'])
      await wrapper.setProps({ expanded: [] })
      const now = drawnNames()
      // The view's ten rows and the projects drawn under the setups; nothing new beyond the view.
      expect(now).toEqual(['P0', ...before.filter((name) => /^P[1-9]/.test(name))])
      expect(now.length).toBeLessThan(before.length)
      await vi.waitFor(() => expect(drawnNames().length).toBeGreaterThan(now.length))
      const later = drawnNames()
      expect(later).toEqual(later.map((_, i) => `P${i}`))
      expect(gapRows().reduce((a, b) => a + b, 0)).toBe(1000 - later.length)
    })

    it('keeps a row whose menu is open drawn while scrolled away', async () => {
      mountBig(1000)
      await flushPromises()
      await wrapper.get('[aria-label="Actions for P3"]').trigger('click')
      await scrollTo(headerPx + 500 * rowPx)
      expect(drawnNames()).toContain('P3')
      expect(wrapper.get('[aria-label="Actions for P3"]').classes()).toContain('open')
      expect(document.body.querySelector('.menu')).not.toBeNull()
    })

    it('renames in place and opens the menu of a row far down once it is in view', async () => {
      mountBig(1000)
      await flushPromises()
      await scrollTo(headerPx + 900 * rowPx)
      await wrapper.get('[aria-label="Actions for P905"]').trigger('click')
      expect(menuLabels()).toEqual([
        'New setup: Authorization code', 'New setup: S2S (JWT bearer)', 'New setup: M2M (client credentials)', 'Rename', 'Export…', 'Delete…',
      ])
      document.body.querySelectorAll('.menu .menu-item')[3].click()
      await flushPromises()
      const input = wrapper.get('.tree-rename')
      expect([document.activeElement, input.element.value]).toEqual([input.element, 'P905'])
      await input.setValue('Far')
      await input.trigger('keydown', { key: 'Enter' })
      expect(wrapper.emitted('rename')).toEqual([['project', 'p905', 'Far']])
    })

    it('scrolls a selection made outside the tree into view, and not one made in it', async () => {
      mountBig(1000)
      await flushPromises()
      await wrapper.setProps({ selection: { kind: 'project', id: 'p700' } })
      await flushPromises()
      expect(scrollTop).toBe(headerPx + 700 * rowPx - 4.5 * rowPx)
      expect(wrapper.get('.tree-row.selected .tree-label').text()).toBe('P700')
      const row = wrapper.findAll('.tree-row').find((r) => r.text().includes('P702'))
      await row.trigger('click')
      expect(wrapper.emitted('select').at(-1)).toEqual([{ kind: 'project', id: 'p702' }])
      await wrapper.setProps({ selection: { kind: 'project', id: 'p702' } })
      await flushPromises()
      expect(scrollTop).toBe(headerPx + 700 * rowPx - 4.5 * rowPx)
    })
  })

  it('writes a setup’s note from its own PKCE override', () => {
    mountTree({
      expanded: ['p1'],
      projects: [project('p1', { setups: [setup('s1', { overrides: overrides({ pkce: false }) })] })],
    })
    expect(wrapper.get('.depth-1 .tree-note').text()).toBe('code')
  })
})
