import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import StepCard from '../src/components/StepCard.vue'
import ChecksList from '../src/components/ChecksList.vue'
import { step } from './support/runs.js'

describe('StepCard', () => {
  let wrapper

  afterEach(() => wrapper?.unmount())

  function mountCard(props, slot = () => h('p', { class: 'content' }, 'body')) {
    wrapper = mount(StepCard, { props: { number: 2, ...props }, slots: { default: slot } })
    return wrapper
  }
  const header = () => wrapper.get('.step-header')
  const parts = () => header().findAll('span').map((s) => s.text())

  it.each([
    ['a pending step that is not next', { status: 'pending' }, false, ['2', '2. Token', '', '', '▸'], false, ['step', 'status-pending']],
    ['a failed step that is not next', { status: 'failed', summary: '400 invalid_grant' }, false, ['✗', '2. Token', '400 invalid_grant', '', '▾'], true, ['step', 'status-failed']],
    ['the next step', { status: 'pending' }, true, ['2', '2. Token', '', '', '▾'], true, ['step', 'status-pending', 'next']],
    ['the next step that failed', { status: 'failed' }, true, ['✗', '2. Token', '', '', '▾'], true, ['step', 'status-failed', 'next']],
    ['an ok step', { status: 'ok', summary: 'tokens received' }, false, ['✓', '2. Token', 'tokens received', '', '▸'], false, ['step', 'status-ok']],
  ])('%s: its mark, title and fold sign, and whether it starts open', (_, fill, next, shown, open, classes) => {
    mountCard({ step: step('token', { title: 'Token', ...fill }), next })
    expect(parts()).toEqual(shown)
    expect(wrapper.find('.content').exists()).toBe(open)
    expect(wrapper.classes()).toEqual(classes)
    expect(header().attributes('aria-expanded')).toBe(String(open))
  })

  it('tags an optional step and sums it up by busy, then summary, then hint', async () => {
    mountCard({ step: step('refresh', { title: 'Refresh tokens', optional: true }), hint: 'waits for a refresh token from step 3' })
    expect(header().get('.tag').text()).toBe('optional')
    expect(header().get('.step-summary').text()).toBe('waits for a refresh token from step 3')
    await wrapper.setProps({ busy: true })
    expect(header().get('.step-summary').text()).toBe('working…')
    await wrapper.setProps({ busy: false, step: step('refresh', { optional: true, summary: 'tokens refreshed' }) })
    expect(header().get('.step-summary').text()).toBe('tokens refreshed')
    await wrapper.setProps({ step: step('refresh', { optional: true }), hint: null })
    expect(header().get('.step-summary').text()).toBe('')
  })

  it('shows the step’s error in a banner above the content, and none for an empty error', async () => {
    mountCard({ step: step('token', { status: 'failed', error: 'the provider answered 400\ninvalid_grant' }) })
    const body = wrapper.get('.step-body')
    expect(body.element.firstElementChild.className).toBe('error-banner wrap')
    expect(body.get('.error-banner').element.textContent).toBe('the provider answered 400\ninvalid_grant')
    await wrapper.setProps({ step: step('token', { status: 'failed', error: '' }) })
    expect(wrapper.find('.error-banner').exists()).toBe(false)
  })

  it('folds and opens on a click anywhere on its header, and from the keyboard', async () => {
    mountCard({ step: step('token'), next: true })
    await header().find('.step-title').trigger('click')
    expect(wrapper.find('.content').exists()).toBe(false)
    await header().trigger('keydown', { key: 'Enter' })
    expect(wrapper.find('.content').exists()).toBe(true)
    await header().trigger('keydown', { key: ' ' })
    expect(wrapper.find('.content').exists()).toBe(false)
    expect(header().attributes()).toMatchObject({ role: 'button', tabindex: '0', 'aria-expanded': 'false' })
  })

  it.each([
    ['next', { status: 'pending' }, true],
    ['failed', { status: 'failed' }, false],
  ])('opens again on every new record of a step that is %s, even an equal one, and never folds by itself', async (_, fill, next) => {
    mountCard({ step: step('token', fill), next })
    await header().trigger('click')
    expect(wrapper.find('.content').exists()).toBe(false)
    await wrapper.setProps({ step: step('token', fill) })
    expect(wrapper.find('.content').exists()).toBe(true)
    await wrapper.setProps({ step: step('token', { status: 'ok' }), next: false })
    expect(wrapper.find('.content').exists()).toBe(true)
  })

  it('opens when its step becomes next or fails, and stays folded on a new record of a pending step not next', async () => {
    mountCard({ step: step('token') })
    await wrapper.setProps({ step: step('token') })
    expect(wrapper.find('.content').exists()).toBe(false)
    await wrapper.setProps({ next: true })
    expect(wrapper.find('.content').exists()).toBe(true)
    await header().trigger('click')
    await wrapper.setProps({ next: false, step: step('token', { status: 'failed' }) })
    expect(wrapper.find('.content').exists()).toBe(true)
  })

  it('discards the content’s own state on fold and keeps its own', async () => {
    const Counter = defineComponent({
      setup() {
        const count = ref(0)
        return () => h('button', { class: 'content', onClick: () => count.value++ }, String(count.value))
      },
    })
    mountCard({ step: step('token'), next: true }, () => h(Counter))
    await wrapper.get('.content').trigger('click')
    expect(wrapper.get('.content').text()).toBe('1')
    await header().trigger('click')
    await header().trigger('click')
    expect(wrapper.get('.content').text()).toBe('0')
  })
})

describe('ChecksList', () => {
  it('shows nothing for no checks', () => {
    const wrapper = mount(ChecksList, { props: { checks: [] } })
    expect(wrapper.html()).toBe('<!--v-if-->')
  })

  it('marks each check and shows two of one name, in the order given', () => {
    const checks = [
      { name: 'state matches', status: 'pass', detail: '' },
      { name: 'aud contains the client', status: 'warn', detail: 'aud is "other"' },
      { name: 'aud contains the client', status: 'fail', detail: 'not a list' },
      { name: '<b>markup</b>', status: 'odd', detail: '<i>x</i>' },
    ]
    const wrapper = mount(ChecksList, { props: { checks } })
    const entries = wrapper.findAll('li')
    expect(entries.map((li) => [li.classes()[0], li.get('.mark').text(), li.element.childNodes[1].textContent.trim(), li.find('.dim').exists() ? li.get('.dim').text() : null])).toEqual([
      ['pass', '✓', 'state matches', null],
      ['warn', '!', 'aud contains the client', 'aud is "other"'],
      ['fail', '✗', 'aud contains the client', 'not a list'],
      ['odd', '?', '<b>markup</b>', '<i>x</i>'],
    ])
    expect(wrapper.get('ul').classes()).toEqual(['checks'])
    expect(wrapper.find('b').exists()).toBe(false)
  })
})
