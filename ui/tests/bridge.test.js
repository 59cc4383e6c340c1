import { describe, it, expect, afterEach } from 'vitest'
import { invoke } from '../src/services/bridge.js'
import { installFakeBridge, appError } from './support/fakeBridge.js'

function installRaw(postMessage) {
  window.webkit = { messageHandlers: { kestrelix: { postMessage } } }
}

describe('invoke', () => {
  afterEach(() => {
    delete window.webkit
  })

  it('sends the name and the arguments as JSON text and resolves with the answer', async () => {
    const sent = []
    installRaw(async (text) => {
      sent.push(text)
      return JSON.stringify({ ok: { id: 'p1', setups: [] } })
    })
    await expect(invoke('rename_project', { id: 'p1', name: 'Demo' })).resolves.toEqual({ id: 'p1', setups: [] })
    expect(sent).toEqual(['{"name":"rename_project","args":{"id":"p1","name":"Demo"}}'])
  })

  it('sends an empty object when a command has no arguments', async () => {
    const bridge = installFakeBridge({ list_projects: () => [] })
    await invoke('list_projects')
    expect(bridge.calls).toEqual([{ name: 'list_projects', args: {} }])
  })

  it.each([
    ['a null answer', { ok: null }, null],
    ['a text answer', { ok: '/tmp/x.kestrelix.json' }, '/tmp/x.kestrelix.json'],
    ['an answer that is false', { ok: false }, false],
  ])('resolves with %s', async (_, envelope, answer) => {
    installRaw(async () => JSON.stringify(envelope))
    await expect(invoke('x', {})).resolves.toEqual(answer)
  })

  it.each([
    ['an AppError as an object', { err: { code: 'not_found', message: 'no project with id p9' } }, { code: 'not_found', message: 'no project with id p9' }],
    ['the shell’s refusal as a plain text', { err: 'invalid args `id` for command `rename_project`' }, 'invalid args `id` for command `rename_project`'],
  ])('rejects with %s', async (_, envelope, rejection) => {
    installRaw(async () => JSON.stringify(envelope))
    await expect(invoke('rename_project', {})).rejects.toEqual(rejection)
  })

  it.each([
    ['no bridge at all', null, 'the command bridge is not available: the page runs outside the Kestrelix window'],
    ['a failing postMessage', async () => { throw new Error('reply dropped') }, 'the command bridge failed: reply dropped'],
    ['a reply that is not JSON', async () => 'oops', 'the command bridge answered list_projects with text that is not JSON'],
    ['a reply with neither ok nor err', async () => '{"value":1}', 'the command bridge answered list_projects with neither ok nor err'],
    ['a reply that is JSON null', async () => 'null', 'the command bridge answered list_projects with neither ok nor err'],
  ])('rejects with a plain text for %s', async (_, postMessage, text) => {
    if (postMessage) installRaw(postMessage)
    await expect(invoke('list_projects', {})).rejects.toBe(text)
  })

  it('carries the fake bridge’s two rejection forms unchanged', async () => {
    installFakeBridge({
      get_run: () => { throw appError('not_found', 'no run with id r1') },
      set_keep_cookie_values: () => { throw 'missing field `keep`' },
    })
    await expect(invoke('get_run', { runId: 'r1' })).rejects.toEqual({ code: 'not_found', message: 'no run with id r1' })
    await expect(invoke('set_keep_cookie_values', {})).rejects.toBe('missing field `keep`')
    await expect(invoke('reset_app_state', {})).rejects.toBe('unknown command reset_app_state')
  })
})
