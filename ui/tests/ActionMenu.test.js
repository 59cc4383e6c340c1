import { describe, it, expect, afterEach, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ActionMenu from '../src/components/ActionMenu.vue'

function rect(left, top, width, height) {
  return { left, top, right: left + width, bottom: top + height, width, height, x: left, y: top, toJSON() {} }
}

// The list, once drawn, measures 208 × 120.
function measureList() {
  vi.spyOn(HTMLDivElement.prototype, 'getBoundingClientRect').mockImplementation(function measure() {
    if (!this.classList.contains('menu')) return rect(0, 0, 0, 0)
    return rect(parseFloat(this.style.left), parseFloat(this.style.top), 208, 120)
  })
}

const menuList = () => document.body.querySelector('.menu')
const entries = () => [...document.body.querySelectorAll('.menu .menu-item')]
const key = (target, name, extra = {}) => target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...extra }))

// The menu as the tree uses it: opened for a "⋯" button, closed again when it asks to be.
describe('ActionMenu', () => {
  let wrapper
  let anchor
  let chosen

  function mountMenu(items) {
    chosen = []
    anchor = document.createElement('button')
    anchor.textContent = '⋯'
    document.body.append(anchor)
    wrapper = mount(ActionMenu, {
      attachTo: document.body,
      props: {
        request: null,
        items: items ?? [
          { key: 'rename', label: 'Rename', run: () => chosen.push(['rename', document.activeElement]) },
          { key: 'export', label: 'Export…', run: () => chosen.push(['export', document.activeElement]) },
          { key: 'delete', label: 'Delete…', danger: true, separatorBefore: true, run: () => chosen.push(['delete', document.activeElement]) },
        ],
        onClose: () => wrapper.setProps({ request: null }),
      },
    })
    return wrapper
  }

  async function openFor(focus = null, buttonRect = rect(100, 50, 24, 20)) {
    vi.spyOn(anchor, 'getBoundingClientRect').mockReturnValue(buttonRect)
    measureList()
    await wrapper.setProps({ request: { anchor, focus } })
    await flushPromises()
  }

  afterEach(() => {
    wrapper?.unmount()
    anchor?.remove()
    window.innerWidth = 1024
    window.innerHeight = 768
  })

  it('is drawn only while open', async () => {
    mountMenu()
    expect(menuList()).toBeNull()
    await openFor()
    expect(menuList()).not.toBeNull()
  })

  it('opens its list at the end of the body, 4 px under the button, with its entries', async () => {
    mountMenu()
    await openFor()
    const list = menuList()
    expect(list.parentElement).toBe(document.body)
    expect([list.style.top, list.style.left]).toEqual(['74px', '100px'])
    expect(list.getAttribute('role')).toBe('menu')
    expect([...list.children].map((el) => [el.className, el.textContent.trim(), el.getAttribute('role')])).toEqual([
      ['menu-item', 'Rename', 'menuitem'],
      ['menu-item', 'Export…', 'menuitem'],
      ['menu-separator', '', 'separator'],
      ['menu-item danger', 'Delete…', 'menuitem'],
    ])
    // Opened by the pointer, it leaves the focus where it was.
    expect(list.contains(document.activeElement)).toBe(false)
  })

  it.each([
    ['near the right edge it ends at the button’s right edge', [1024, 768], rect(900, 50, 24, 20), ['74px', '716px']],
    ['one pixel inside the margin it stays', [316, 768], rect(100, 50, 24, 20), ['74px', '100px']],
    ['near the bottom it opens above the button', [1024, 768], rect(100, 700, 24, 20), ['576px', '100px']],
    ['in a tiny window it keeps 8 px from the left and top', [150, 100], rect(20, 30, 24, 20), ['8px', '8px']],
  ])('%s', async (_, [width, height], buttonRect, [top, left]) => {
    window.innerWidth = width
    window.innerHeight = height
    mountMenu()
    await openFor(null, buttonRect)
    expect([menuList().style.top, menuList().style.left]).toEqual([top, left])
  })

  it('closes first, then runs the chosen entry', async () => {
    mountMenu()
    await openFor()
    menuList().querySelector('.danger').click()
    await flushPromises()
    expect(menuList()).toBeNull()
    expect(chosen.map(([name]) => name)).toEqual(['delete'])
  })

  it.each([
    ['a press outside', () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })), false],
    ['a press inside the list', () => menuList().dispatchEvent(new Event('pointerdown', { bubbles: true })), true],
    ['a press on its button (whose click closes it)', () => anchor.dispatchEvent(new Event('pointerdown', { bubbles: true })), true],
    ['Escape with the focus elsewhere', () => key(document.body, 'Escape'), false],
    ['another key', () => key(document.body, 'a'), true],
  ])('%s leaves it open: %s', async (_, act, stays) => {
    mountMenu()
    await openFor()
    act()
    await flushPromises()
    expect(menuList() !== null).toBe(stays)
  })

  it('removes its document listeners when closed and when removed from the page', async () => {
    const removed = vi.spyOn(document, 'removeEventListener')
    mountMenu()
    await openFor()
    wrapper.unmount()
    wrapper = null
    expect(removed.mock.calls.map(([type]) => type)).toEqual(['pointerdown', 'keydown'])
    expect(menuList()).toBeNull()
  })

  describe('from the keyboard', () => {
    it.each([
      ['first', 'Rename'],
      ['last', 'Delete…'],
    ])('opened for its %s entry puts the focus there', async (focus, label) => {
      mountMenu()
      await openFor(focus)
      expect(document.activeElement.textContent.trim()).toBe(label)
    })

    it('walks its entries with Up and Down (round the ends), Home and End', async () => {
      mountMenu()
      await openFor('first')
      const walk = []
      for (const name of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home', 'ArrowUp']) {
        key(document.activeElement, name)
        walk.push(document.activeElement.textContent.trim())
      }
      expect(walk).toEqual(['Export…', 'Delete…', 'Rename', 'Delete…', 'Delete…', 'Rename', 'Delete…'])
      expect(menuList()).not.toBeNull()
    })

    it.each([
      ['Escape', 'Escape', {}],
      ['Tab', 'Tab', {}],
      ['Shift+Tab (named by its code only, as WebKitGTK sends it)', 'Unidentified', { code: 'Tab', shiftKey: true }],
    ])('%s closes it and gives the focus back to its button', async (_, name, extra) => {
      mountMenu()
      await openFor('first')
      key(document.activeElement, name, extra)
      await flushPromises()
      expect(menuList()).toBeNull()
      expect(document.activeElement).toBe(anchor)
      expect(chosen).toEqual([])
    })

    it('gives the focus back to its button before it runs an entry, which may move it on', async () => {
      const input = document.createElement('input')
      document.body.append(input)
      mountMenu([
        { key: 'new-run', label: 'New run', run: () => chosen.push(document.activeElement) },
        { key: 'rename', label: 'Rename', run: () => input.focus() },
      ])
      await openFor('first')
      document.activeElement.click()
      await flushPromises()
      expect(chosen).toEqual([anchor])
      expect(document.activeElement).toBe(anchor)
      await openFor('last')
      document.activeElement.click()
      await flushPromises()
      expect(document.activeElement).toBe(input)
      input.remove()
    })

    it('ends cleanly on a key pressed while it is being removed', async () => {
      mountMenu()
      await openFor('first')
      const list = menuList()
      const entry = document.activeElement
      wrapper.unmount()
      wrapper = null
      expect(() => {
        key(entry, 'ArrowDown')
        key(list, 'End')
        key(document.body, 'Escape')
      }).not.toThrow()
      expect(chosen).toEqual([])
    })
  })
})
