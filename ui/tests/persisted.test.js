import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'
import { persisted } from '../src/composables/persisted.js'
import { storageKey } from '../src/services/product.js'
import { keepCookieValues, setKeepCookieValues } from '../src/stores/cookies.js'
import { installFakeBridge } from './support/fakeBridge.js'

function make(key, fallback) {
  return effectScope().run(() => persisted(key, fallback))
}

describe('storageKey', () => {
  it.each(['sidebar-width', 'selection', 'tree-expanded'])('prefixes %s with the product word', (key) => {
    expect(storageKey(key)).toBe(`kestrelix:${key}`)
  })
})

describe('persisted', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['no entry', null, 290],
    ['a number', '350', 350],
    ['a JSON null', 'null', null],
    ['text that is not JSON', 'wide', 290],
    ['a value of another type, unchecked', '"wide"', 'wide'],
  ])('starts from %s', (_, stored, value) => {
    if (stored !== null) localStorage.setItem('kestrelix:sidebar-width', stored)
    expect(make('sidebar-width', 290).value).toEqual(value)
  })

  it('writes nothing when made, and the whole value on every change at any depth', async () => {
    const expanded = make('tree-expanded', [])
    expect(localStorage.getItem('kestrelix:tree-expanded')).toBeNull()
    expanded.value.push('p1')
    await nextTick()
    expect(localStorage.getItem('kestrelix:tree-expanded')).toBe('["p1"]')
    const selection = make('selection', null)
    selection.value = { kind: 'setup', id: 's1' }
    expect(localStorage.getItem('kestrelix:selection')).toBe('{"kind":"setup","id":"s1"}')
    selection.value.kind = 'run'
    await nextTick()
    expect(localStorage.getItem('kestrelix:selection')).toBe('{"kind":"run","id":"s1"}')
  })

  it('reads an entry only once', () => {
    localStorage.setItem('kestrelix:sidebar-width', '300')
    const width = make('sidebar-width', 290)
    localStorage.setItem('kestrelix:sidebar-width', '400')
    expect(width.value).toBe(300)
  })

  it('goes on in memory when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new Error('denied') })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('full') })
    const width = make('sidebar-width', 290)
    expect(width.value).toBe(290)
    width.value = 400
    expect(width.value).toBe(400)
  })
})

describe('setKeepCookieValues', () => {
  let bridge
  beforeEach(() => {
    bridge = installFakeBridge()
    keepCookieValues.value = false
  })
  afterEach(() => bridge.uninstall())

  it('changes the flag once the core took it', async () => {
    bridge.on('set_keep_cookie_values', () => null)
    await setKeepCookieValues(true)
    expect(keepCookieValues.value).toBe(true)
    expect(bridge.calls).toEqual([{ name: 'set_keep_cookie_values', args: { keep: true } }])
  })

  it('leaves the flag as it was when the call fails, and hands the failure on', async () => {
    bridge.on('set_keep_cookie_values', () => { throw 'invalid type: null' })
    await expect(setKeepCookieValues(true)).rejects.toBe('invalid type: null')
    expect(keepCookieValues.value).toBe(false)
  })
})
