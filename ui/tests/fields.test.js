import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import EndpointFields from '../src/components/EndpointFields.vue'
import ParamsEditor from '../src/components/ParamsEditor.vue'
import { blankParam, blankSharedParam, plainParam } from '../src/services/settings.js'
import { pendingChoices } from '../src/composables/fields.js'
import { endpoints } from './support/fixtures.js'
import { typeInto } from './support/typing.js'

const discovered = {
  issuer: 'https://op.test',
  authorization_endpoint: 'https://op.test/auth',
  token_endpoint: 'https://op.test/token',
}
const config = endpoints({ ...discovered, jwks_uri: 'https://op.test/mine' })

describe('EndpointFields', () => {
  function mountFields(props = {}) {
    return mount(EndpointFields, { attachTo: document.body, props: { config, discovered, ...props } })
  }
  const input = (w, key) => w.get(`input[id$="-${key}"]`)
  const originOf = (w, key) => input(w, key).element.nextElementSibling

  it('shows the six endpoints in order, each label focusing its input', () => {
    const w = mountFields()
    expect(w.findAll('label').map((l) => [l.text(), l.classes()])).toEqual([
      'issuer', 'authorization_endpoint', 'token_endpoint', 'userinfo_endpoint', 'jwks_uri', 'end_session_endpoint',
    ].map((key) => [key, ['dim', 'mono']]))
    expect(w.findAll('input').map((i) => i.element.value)).toEqual([
      'https://op.test', 'https://op.test/auth', 'https://op.test/token', '', 'https://op.test/mine', '',
    ])
    const [label] = w.findAll('label')
    expect(label.attributes('for')).toBe(input(w, 'issuer').attributes('id'))
    w.unmount()
  })

  it('marks each endpoint against what was discovered', () => {
    const w = mountFields({ discovered: { ...discovered, jwks_uri: 'https://op.test/keys', userinfo_endpoint: null } })
    expect(['issuer', 'jwks_uri', 'userinfo_endpoint', 'end_session_endpoint'].map((key) => originOf(w, key).innerHTML.replace(/<!--.*?-->/g, ''))).toEqual([
      '<span class="tag">discovered</span>',
      '<button type="button" class="tag warn" title="Back to the discovered value">edited ↩</button>',
      '<button type="button" class="tag warn" title="Back to the discovered value">edited ↩</button>',
      '',
    ])
    w.unmount()
  })

  it('shows “edited ↩” while the user types, and emits nothing before the commit', async () => {
    const w = mountFields()
    await typeInto(input(w, 'issuer'), 'https://op.test/x')
    expect(originOf(w, 'issuer').textContent).toBe('edited ↩')
    expect(w.emitted('update')).toBeUndefined()
    w.unmount()
  })

  it.each([
    ['leaving the field after an edit', async (field) => { await field.setValue('https://other.test'); await field.trigger('change') }],
    ['Enter', async (field) => { await typeInto(field, 'https://other.test'); await field.trigger('keydown', { key: 'Enter' }); await field.trigger('change') }],
  ])('emits all six texts once on %s', async (_, act) => {
    const w = mountFields()
    await act(input(w, 'token_endpoint'))
    expect(w.emitted('update')).toEqual([[{ ...config, token_endpoint: 'https://other.test' }]])
    w.unmount()
  })

  it('puts the discovered text back with “edited ↩” and emits at once', async () => {
    const w = mountFields({ discovered: { ...discovered, jwks_uri: null } })
    await originOf(w, 'jwks_uri').querySelector('button').click()
    await w.vm.$nextTick()
    expect(input(w, 'jwks_uri').element.value).toBe('')
    expect(w.emitted('update')).toEqual([[{ ...config, jwks_uri: '' }]])
    w.unmount()
  })

  it('keeps typing under way in one field when an answer changes another', async () => {
    const w = mountFields()
    await typeInto(input(w, 'userinfo_endpoint'), 'https://op.test/me')
    await w.setProps({ config: { ...config, issuer: 'https://new.test' } })
    expect(input(w, 'issuer').element.value).toBe('https://new.test')
    expect(input(w, 'userinfo_endpoint').element.value).toBe('https://op.test/me')
    w.unmount()
  })

  it('keeps a committed text that the answer did not take, and follows the key once it changes', async () => {
    const w = mountFields()
    await input(w, 'issuer').setValue('typed')
    await input(w, 'issuer').trigger('change')
    await w.setProps({ config: { ...config } })
    expect(input(w, 'issuer').element.value).toBe('typed')
    await w.setProps({ config: { ...config, issuer: 'https://stored.test' } })
    expect(input(w, 'issuer').element.value).toBe('https://stored.test')
    w.unmount()
  })
})

describe('ParamsEditor', () => {
  const shared = [
    { id: 'a1', name: 'prompt', value: 'login' },
    { id: 'b2', name: '', value: '' },
    { id: 'c3', name: 'audience', value: 'api' },
  ]

  function mountEditor(params = shared, blank = blankSharedParam) {
    return mount(ParamsEditor, { props: { params, blank } })
  }

  it('shows one row per parameter with its labels, and the add button', () => {
    const w = mountEditor()
    expect(w.findAll('.param').map((row) => row.findAll('input, button').map((el) => el.attributes('aria-label')))).toEqual([
      ['Name of parameter 1', 'Value of prompt', 'Remove prompt'],
      ['Name of parameter 2', 'Value of the new parameter', 'Remove this parameter'],
      ['Name of parameter 3', 'Value of audience', 'Remove audience'],
    ])
    const first = w.get('.param')
    expect(first.findAll('input').map((i) => [i.element.value, i.attributes('placeholder'), i.attributes('spellcheck')])).toEqual([
      ['prompt', 'name', 'false'], ['login', 'value', 'false'],
    ])
    expect([first.get('button').text(), first.get('button').attributes('title')]).toEqual(['✕', 'Remove'])
    expect(w.get('.add-row').text()).toBe('＋ Add parameter')
  })

  it('emits the whole list with a committed field replaced, every other field unchanged', async () => {
    const w = mountEditor()
    const value = w.findAll('.param')[2].findAll('input')[1]
    await value.setValue('https://api.test')
    await value.trigger('change')
    expect(w.emitted('update')).toEqual([[[shared[0], shared[1], { id: 'c3', name: 'audience', value: 'https://api.test' }]]])
    expect(w.emitted('update')[0][0][0]).not.toBe(shared[0])
  })

  it('removes the middle row of three, keeping the others whole', async () => {
    const w = mountEditor()
    await w.findAll('.remove')[1].trigger('click')
    expect(w.emitted('update')).toEqual([[[shared[0], shared[2]]]])
  })

  it.each([
    ['a shared parameter', blankSharedParam, { id: '', name: '', value: '' }],
    ['a plain parameter', blankParam, { name: '', value: '', source: null, secret: false, fill: null }],
  ])('adds the blank row of %s at once', async (_, blank, row) => {
    const w = mountEditor([plainParam('x', 'y')], blank)
    await w.get('.add-row').trigger('click')
    expect(w.emitted('update')).toEqual([[[plainParam('x', 'y'), row]]])
  })

  it.each([
    ['adding a row', (w) => w.get('.add-row').trigger('click'), [shared[0], shared[1], { ...shared[2], value: 'https://api.test' }, { id: '', name: '', value: '' }]],
    ['removing another row', (w) => w.findAll('.remove')[0].trigger('click'), [shared[1], { ...shared[2], value: 'https://api.test' }]],
    ['editing another row', async (w) => {
      const name = w.findAll('.param')[1].get('input')
      await name.setValue('acr_values')
    }, [shared[0], { ...shared[1], name: 'acr_values' }, { ...shared[2], value: 'https://api.test' }]],
  ])('keeps a committed edit whose list is not back yet when %s', async (_, act, rows) => {
    const w = mountEditor()
    await w.findAll('.param')[2].findAll('input')[1].setValue('https://api.test')
    await act(w)
    expect(w.emitted('update')).toHaveLength(2)
    expect(w.emitted('update')[1]).toEqual([rows])
  })

  it('never changes its own list', async () => {
    const w = mountEditor()
    await w.findAll('.remove')[0].trigger('click')
    expect(w.findAll('.param')).toHaveLength(3)
  })

  it('commits a name on Enter once, also when the browser reports a change after it', async () => {
    const w = mountEditor()
    const name = w.findAll('.param')[1].get('input')
    await typeInto(name, 'acr_values')
    await name.trigger('keydown', { key: 'Enter' })
    await name.trigger('change')
    expect(w.emitted('update')).toEqual([[[shared[0], { id: 'b2', name: 'acr_values', value: '' }, shared[2]]]])
  })

  it('commits on Enter whatever stands in a field, typed into or not, so that Enter sends a list again', async () => {
    const w = mountEditor()
    await w.findAll('.param')[2].findAll('input')[1].trigger('keydown', { key: 'Enter' })
    expect(w.emitted('update')).toEqual([[shared]])
  })

  it('keeps typing in one row when the stored list changes another', async () => {
    const w = mountEditor()
    const value = w.findAll('.param')[1].findAll('input')[1]
    await typeInto(value, 'half typed')
    await w.setProps({ params: [{ ...shared[0], value: 'consent' }, shared[1], shared[2]] })
    expect(w.findAll('.param')[0].findAll('input')[1].element.value).toBe('consent')
    expect(value.element.value).toBe('half typed')
  })
})

describe('pendingChoices', () => {
  it('shows a choice over the record until its key, or a key above it, settles', () => {
    const choices = pendingChoices()
    choices.choose('pkce', false)
    choices.choose('extra_token a', false)
    choices.choose('extra_tokens b', false)
    expect([choices.shown('pkce', true), choices.shown('extra_token a', true), choices.shown('client_auth', 'none')]).toEqual([false, false, 'none'])
    choices.settle(['extra_token'])
    expect([choices.shown('pkce', true), choices.shown('extra_token a', true), choices.shown('extra_tokens b', true)]).toEqual([false, true, false])
    choices.settle(['pkce', 'extra_tokens'])
    expect([choices.shown('pkce', true), choices.shown('extra_tokens b', true)]).toEqual([true, true])
  })

  it('settles a choice made during a call once the call has ended, also when it failed', async () => {
    const choices = pendingChoices()
    let during
    await expect(choices.during('keep', true, async () => {
      during = choices.shown('keep', false)
      throw new Error('refused')
    })).rejects.toThrow('refused')
    expect([during, choices.shown('keep', false)]).toEqual([true, false])
    expect(await choices.during('keep', true, async () => 'answer')).toBe('answer')
  })
})
