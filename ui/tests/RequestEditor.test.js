import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import RequestEditor from '../src/components/RequestEditor.vue'
import { typeInto } from './support/typing.js'
import { param, request } from './support/runs.js'

describe('RequestEditor', () => {
  let wrapper
  afterEach(() => wrapper?.unmount())

  const tokenRequest = () => request({
    headers: [param('Authorization', '', { fill: 'basic_auth' })],
    params: [
      param('grant_type', 'authorization_code'),
      param('code', 'the-code', { source: { what: 'the code', step: 2 } }),
      param('client_secret', 'abcdefghijklmnopqrstuvwxyz', { secret: true, fill: 'client_secret' }),
      param('code_verifier', 'abcdefghijklmnopqrstuvwxyz', { secret: true }),
    ],
  })

  function mountEditor(props) {
    wrapper = mount(RequestEditor, { props: { request: tokenRequest(), ...props } })
    return wrapper
  }
  const lastEmitted = () => wrapper.emitted('update:request').at(-1)[0]

  describe('read mode', () => {
    it('shows the request line and each list with its values, sources and fills', () => {
      mountEditor()
      expect(wrapper.get('.request-line').findAll('span').map((s) => [s.text(), s.classes()])).toEqual([
        ['POST', ['method']], ['https://op.test/token', ['mono', 'wrap']],
      ])
      const lists = wrapper.findAll('.request-list')
      expect(lists.map((list) => list.get('.dim.small').text())).toEqual(['headers', 'form body'])
      expect(lists.map((list) => list.findAll('.param').map((row) => row.findAll('span').map((s) => [s.text(), s.classes()])))).toEqual([
        [[['Authorization', ['mono', 'name']], ['Basic ‹client id and secret›', ['mono', 'wrap', 'dim']]]],
        [
          [['grant_type', ['mono', 'name']], ['authorization_code', ['mono', 'wrap']]],
          [['code', ['mono', 'name']], ['the code from step 2', ['tag', 'source']]],
          [['client_secret', ['mono', 'name']], ['‹client secret›', ['mono', 'wrap', 'dim']]],
          [['code_verifier', ['mono', 'name']], ['abcdefghijkl ••••••• wxyz', ['mono', 'wrap']]],
        ],
      ])
      expect(wrapper.text()).not.toContain('the-code')
      expect(wrapper.findAll('input, textarea, button')).toEqual([])
    })

    it.each([['GET', 'query'], ['get', 'query'], ['PUT', 'form body']])('heads the params of a %s as %s and leaves out an empty list', (method, heading) => {
      mountEditor({ request: request({ method, params: [param('a', '1')] }) })
      expect(wrapper.findAll('.request-list .dim.small').map((l) => l.text())).toEqual([heading])
      expect(wrapper.get('.method').text()).toBe(method)
    })
  })

  describe('edit mode', () => {
    it('labels every field and button, empties a filled value, and shows empty lists', () => {
      mountEditor({ editing: true, request: request({ params: [param('client_secret', 'x', { fill: 'client_secret' }), param('', 'v')] }) })
      const url = wrapper.get('textarea')
      expect(url.attributes()).toMatchObject({ 'aria-label': 'URL', rows: '1', spellcheck: 'false' })
      expect(url.element.value).toBe('https://op.test/token')
      expect(wrapper.findAll('.request-list > .dim.small').map((l) => l.text())).toEqual(['headers', 'form body'])
      const rows = wrapper.findAll('.param.editing')
      expect(rows.map((row) => row.findAll('input').map((i) => [i.attributes('aria-label'), i.attributes('placeholder'), i.element.value]))).toEqual([
        [['Name of parameter 1', 'name', 'client_secret'], ['Value of client_secret', '‹client secret›', '']],
        [['Name of parameter 2', 'name', ''], ['Value of the new one', 'value', 'v']],
      ])
      expect(rows.map((row) => [row.get('button').text(), row.get('button').attributes('title'), row.get('button').attributes('aria-label')])).toEqual([
        ['✕', 'Remove', 'Remove client_secret'], ['✕', 'Remove', 'Remove this row'],
      ])
      expect(wrapper.findAll('.add-row').map((b) => b.text())).toEqual(['＋ Add header', '＋ Add parameter'])
    })

    it('emits nothing while typing, and on commit a copy with the one change', async () => {
      const given = tokenRequest()
      mountEditor({ editing: true, request: given })
      const codeValue = wrapper.findAll('.param.editing')[2].findAll('input')[1]
      await typeInto(codeValue, 'typed code')
      expect(wrapper.emitted('update:request')).toBeUndefined()
      await codeValue.trigger('change')
      const sent = lastEmitted()
      expect(sent.params[1]).toEqual(param('code', 'typed code'))
      expect(sent.params.filter((_, i) => i !== 1)).toEqual(given.params.filter((_, i) => i !== 1))
      expect(sent.headers).toEqual(given.headers)
      expect(sent.params[0]).not.toBe(given.params[0])
      expect(given.params[1].value).toBe('the-code')
    })

    it('clears a fill when its value is typed, keeps the secret flag, and commits a name on Enter', async () => {
      mountEditor({ editing: true })
      const secretRow = wrapper.findAll('.param.editing')[3]
      await typeInto(secretRow.findAll('input')[1], 'mine')
      await secretRow.findAll('input')[1].trigger('change')
      expect(lastEmitted().params[2]).toEqual(param('client_secret', 'mine', { secret: true }))
      await typeInto(secretRow.findAll('input')[0], 'client_secret_2')
      await secretRow.findAll('input')[0].trigger('keydown', { key: 'Enter' })
      await secretRow.findAll('input')[0].trigger('change')
      expect(wrapper.emitted('update:request')).toHaveLength(2)
      expect(lastEmitted().params[2].name).toBe('client_secret_2')
      expect(lastEmitted().params[2].fill).toBe('client_secret')
    })

    it('removes a row, adds a blank one at the end of either list, and trims the URL', async () => {
      mountEditor({ editing: true })
      await wrapper.findAll('.param.editing')[2].get('button').trigger('click')
      expect(lastEmitted().params.map((p) => p.name)).toEqual(['grant_type', 'client_secret', 'code_verifier'])
      await wrapper.findAll('.add-row')[0].trigger('click')
      expect(lastEmitted().headers).toEqual([param('Authorization', '', { fill: 'basic_auth' }), param('', '')])
      await wrapper.findAll('.add-row')[1].trigger('click')
      expect(lastEmitted().params.at(-1)).toEqual(param('', ''))
      const url = wrapper.get('textarea')
      await typeInto(url, '  https://op.test/other  ')
      await url.trigger('change')
      expect(lastEmitted().url).toBe('https://op.test/other')
      const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })
      url.element.dispatchEvent(enter)
      expect(enter.defaultPrevented).toBe(true)
    })

    it('commits nothing on Enter in a field not typed into, so that a filled value keeps its fill', async () => {
      mountEditor({ editing: true })
      const [name, value] = wrapper.findAll('.param.editing')[3].findAll('input')
      await value.trigger('keydown', { key: 'Enter' })
      await name.trigger('keydown', { key: 'Enter' })
      expect(wrapper.emitted('update:request')).toBeUndefined()
    })

    it('commits on Enter what a field shows, not what was typed there before a new request came', async () => {
      mountEditor({ editing: true })
      const name = () => wrapper.findAll('.param.editing')[2].findAll('input')[0]
      // Typed, then typed back: leaving the field now reports no change.
      await typeInto(name(), 'typed')
      await typeInto(name(), 'code')
      const given = tokenRequest()
      given.params.splice(0, 1)
      await wrapper.setProps({ request: given })
      expect(name().element.value).toBe('client_secret')
      await name().trigger('keydown', { key: 'Enter' })
      expect(lastEmitted()).toEqual(given)
    })

    it('never edits the method', () => {
      mountEditor({ editing: true })
      expect(wrapper.get('.method').element.tagName).toBe('SPAN')
    })
  })
})
