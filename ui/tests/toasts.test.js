import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { toastList, pushToast, showInfo, showError, dismissToast } from '../src/stores/toasts.js'

const shown = () => toastList.value.map(({ kind, text }) => `${kind}:${text}`)

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    toastList.value = []
  })
  afterEach(() => vi.useRealTimers())

  it('keeps the newest three and the new one, of either kind', () => {
    showError({ code: 'failed', message: 'first' })
    for (const text of ['b', 'c', 'd', 'e']) showInfo(text)
    expect(shown()).toEqual(['info:b', 'info:c', 'info:d', 'info:e'])
  })

  it('gives every toast the next id, never one used before', () => {
    const a = pushToast('info', 'a')
    dismissToast(a)
    const b = pushToast('error', 'b')
    expect(b).toBe(a + 1)
    expect(toastList.value).toEqual([{ id: b, kind: 'error', text: 'b' }])
  })

  it('removes an info toast after five seconds, and an error toast never', () => {
    showInfo('saved')
    showError('unknown command x')
    vi.advanceTimersByTime(4999)
    expect(shown()).toEqual(['info:saved', 'error:unknown command x'])
    vi.advanceTimersByTime(1)
    expect(shown()).toEqual(['error:unknown command x'])
    vi.advanceTimersByTime(60000)
    expect(shown()).toEqual(['error:unknown command x'])
  })

  it('lets the timer of a closed info toast leave the others alone', () => {
    const early = showInfo('early')
    dismissToast(early)
    vi.advanceTimersByTime(2000)
    showInfo('late')
    vi.advanceTimersByTime(3000)
    expect(shown()).toEqual(['info:late'])
    vi.advanceTimersByTime(2000)
    expect(shown()).toEqual([])
  })

  it('shows a failure by its text', () => {
    showError({ code: 'not_found', message: 'no project with id p1' })
    showError(new Error('The config must be a JSON object.'))
    expect(shown()).toEqual(['error:no project with id p1', 'error:The config must be a JSON object.'])
  })
})
