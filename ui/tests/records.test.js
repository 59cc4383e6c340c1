import { describe, it, expect } from 'vitest'
import { effectScope, reactive, nextTick } from 'vue'
import { deepCopy } from '../src/services/records.js'
import { draftOf, busyRunner } from '../src/composables/records.js'
import { clientSettings } from './support/fixtures.js'

function inScope(make) {
  const scope = effectScope()
  return scope.run(make)
}

describe('deepCopy', () => {
  it('gives an equal record that shares nothing', () => {
    const record = clientSettings({ extra_token: [{ id: 'a', name: 'n', value: 'v' }] })
    const copy = deepCopy(record)
    expect(copy).toEqual(record)
    copy.extra_token[0].name = 'changed'
    expect(record.extra_token[0].name).toBe('n')
  })
})

describe('draftOf', () => {
  it('sends the whole record with the patch merged one level deep', () => {
    const holder = reactive({ settings: clientSettings() })
    const { change } = inScope(() => draftOf(() => holder.settings))
    const sent = change({ scope: 'openid', extra_token: [{ id: '', name: 'a', value: 'b' }] })
    expect(sent).toEqual(clientSettings({ scope: 'openid', extra_token: [{ id: '', name: 'a', value: 'b' }] }))
  })

  it('carries the first of two changes made before an answer in the second', () => {
    const holder = reactive({ settings: clientSettings() })
    const { change } = inScope(() => draftOf(() => holder.settings))
    change({ client_id: 'app' })
    expect(change({ scope: 'openid' })).toEqual(clientSettings({ client_id: 'app', scope: 'openid' }))
  })

  it('keeps a failed change until the record changes, then follows the record', async () => {
    const holder = reactive({ settings: clientSettings() })
    const draft = inScope(() => draftOf(() => holder.settings))
    draft.change({ client_id: 'failed' })
    expect(draft.change({ scope: 'x' }).client_id).toBe('failed')
    holder.settings = clientSettings({ redirect_uri: 'https://rp.test/cb' })
    expect(draft.change({ scope: 'y' })).toEqual(clientSettings({ redirect_uri: 'https://rp.test/cb', scope: 'y' }))
  })

  it('follows a change of the record at any depth, also one equal in value', async () => {
    const holder = reactive({ settings: clientSettings({ extra_token: [{ id: 'a', name: 'n', value: 'v' }] }) })
    const draft = inScope(() => draftOf(() => holder.settings))
    draft.change({ scope: 'dropped' })
    holder.settings.extra_token[0].value = 'w'
    expect(draft.draft).toEqual(holder.settings)
    draft.change({ scope: 'dropped again' })
    holder.settings = clientSettings({ extra_token: [{ id: 'a', name: 'n', value: 'w' }] })
    await nextTick()
    expect(draft.draft.scope).toBe('openid profile email')
  })

  it('never hands out its own copy', () => {
    const holder = reactive({ settings: clientSettings() })
    const draft = inScope(() => draftOf(() => holder.settings))
    const sent = draft.change({ scope: 'a' })
    sent.scope = 'tampered'
    expect(draft.change({}).scope).toBe('a')
  })
})

describe('busyRunner', () => {
  it('is busy while the action runs and gives its result', async () => {
    const runner = busyRunner()
    let seen
    const result = runner.run(async () => {
      seen = runner.busy
      return 'answer'
    })
    await expect(result).resolves.toBe('answer')
    expect([seen, runner.busy, runner.error]).toEqual([true, false, null])
  })

  it.each([
    ['an AppError', { code: 'failed', message: 'the provider answered 500' }, 'the provider answered 500'],
    ['a plain text', 'invalid type: string, expected a boolean', 'invalid type: string, expected a boolean'],
    ['an error of the page', new Error('The config must be a JSON object.'), 'The config must be a JSON object.'],
  ])('turns %s into its text and no result', async (_, failure, text) => {
    const runner = busyRunner()
    await expect(runner.run(async () => { throw failure })).resolves.toBeUndefined()
    expect([runner.busy, runner.error]).toEqual([false, text])
  })

  it('clears the last error when the next action starts', async () => {
    const runner = busyRunner()
    await runner.run(async () => { throw 'first' })
    let during
    await runner.run(async () => { during = runner.error })
    expect([during, runner.error]).toEqual([null, null])
  })

  it('ends busy with the first of two overlapping actions to finish', async () => {
    const runner = busyRunner()
    let finishSlow
    const slow = runner.run(() => new Promise((resolve) => { finishSlow = resolve }))
    await runner.run(async () => 'fast')
    expect(runner.busy).toBe(false)
    finishSlow('slow')
    await expect(slow).resolves.toBe('slow')
  })
})
