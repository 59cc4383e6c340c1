import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ActionMenu from '../src/components/ActionMenu.vue'

function rect(left, top, width, height) {
  return { left, top, right: left + width, bottom: top + height, width, height, x: left, y: top, toJSON() {} }
}

// The button sits at the given place; the list, once drawn, measures 208 × 120.
function place(wrapper, buttonRect) {
  vi.spyOn(wrapper.get('button').element, 'getBoundingClientRect').mockReturnValue(buttonRect)
  vi.spyOn(HTMLDivElement.prototype, 'getBoundingClientRect').mockImplementation(function measure() {
    if (!this.classList.contains('menu')) return rect(0, 0, 0, 0)
    const left = parseFloat(this.style.left)
    const top = parseFloat(this.style.top)
    return rect(left, top, 208, 120)
  })
}

const menuList = () => document.body.querySelector('.menu')

describe('ActionMenu', () => {
  let wrapper
  let chosen

  function mountMenu() {
    chosen = []
    wrapper = mount(ActionMenu, {
      attachTo: document.body,
      props: {
        label: 'Actions for Demo',
        items: [
          { key: 'rename', label: 'Rename', run: () => chosen.push('rename') },
          { key: 'delete', label: 'Delete…', danger: true, separatorBefore: true, run: () => chosen.push('delete') },
        ],
      },
    })
    return wrapper
  }

  afterEach(() => {
    wrapper?.unmount()
    window.innerWidth = 1024
    window.innerHeight = 768
  })

  it('is a closed menu button with its label', () => {
    mountMenu()
    const button = wrapper.get('button')
    expect(button.text()).toBe('⋯')
    expect(button.attributes()).toMatchObject({ 'aria-label': 'Actions for Demo', 'aria-haspopup': 'menu', 'aria-expanded': 'false' })
    expect(menuList()).toBeNull()
  })

  it('opens its list at the end of the body, 4 px under the button, with its entries', async () => {
    mountMenu()
    place(wrapper, rect(100, 50, 24, 20))
    await wrapper.get('button').trigger('click')
    const list = menuList()
    expect(list.parentElement).toBe(document.body)
    expect([list.style.top, list.style.left]).toEqual(['74px', '100px'])
    expect(list.getAttribute('role')).toBe('menu')
    expect([...list.children].map((el) => [el.className, el.textContent.trim(), el.getAttribute('role')])).toEqual([
      ['menu-item', 'Rename', 'menuitem'],
      ['menu-separator', '', 'separator'],
      ['menu-item danger', 'Delete…', 'menuitem'],
    ])
    expect(wrapper.get('button').attributes('aria-expanded')).toBe('true')
    expect(wrapper.get('button').classes()).toContain('open')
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
    place(wrapper, buttonRect)
    await wrapper.get('button').trigger('click')
    await wrapper.vm.$nextTick()
    expect([menuList().style.top, menuList().style.left]).toEqual([top, left])
  })

  it('closes first, then runs the chosen entry', async () => {
    mountMenu()
    await wrapper.get('button').trigger('click')
    menuList().querySelector('.danger').click()
    await wrapper.vm.$nextTick()
    expect(menuList()).toBeNull()
    expect(chosen).toEqual(['delete'])
  })

  it.each([
    ['a press outside', () => document.body.dispatchEvent(new Event('pointerdown', { bubbles: true })), false],
    ['a press inside the list', () => menuList().dispatchEvent(new Event('pointerdown', { bubbles: true })), true],
    ['Escape with the focus elsewhere', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), false],
    ['another key', () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })), true],
    ['a second click on the button', () => wrapper.get('button').element.click(), false],
  ])('%s leaves it open: %s', async (_, act, stays) => {
    mountMenu()
    await wrapper.get('button').trigger('click')
    act()
    await wrapper.vm.$nextTick()
    expect(menuList() !== null).toBe(stays)
  })

  it('does not let its button’s click reach the row', async () => {
    const row = vi.fn()
    document.body.addEventListener('click', row)
    mountMenu()
    await wrapper.get('button').trigger('click')
    expect(row).not.toHaveBeenCalled()
    document.body.removeEventListener('click', row)
  })

  it('removes its document listeners when closed and when removed from the page', async () => {
    const removed = vi.spyOn(document, 'removeEventListener')
    mountMenu()
    await wrapper.get('button').trigger('click')
    wrapper.unmount()
    wrapper = null
    expect(removed.mock.calls.map(([type]) => type)).toEqual(['pointerdown', 'keydown'])
    expect(menuList()).toBeNull()
  })
})
