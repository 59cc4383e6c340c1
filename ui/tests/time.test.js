// @vitest-environment node
import { describe, it, expect } from 'vitest'
import { clockTime, claimTime, runTime, dayOrTime, relativeTime } from '../src/services/time.js'

const now = 1_700_000_000_000
const part = (options, ms) => new Intl.DateTimeFormat(undefined, options).format(new Date(ms))

describe('relativeTime', () => {
  it.each([
    [59, 'in 59 s'],
    [60, 'in 1 min 0 s'],
    [3599, 'in 59 min 59 s'],
    [3600, 'in 1 h 0 min'],
    [172799, 'in 47 h 59 min'],
    [172800, 'in 2 days'],
    [-90, '1 min 30 s ago'],
    [-172800 * 3, '6 days ago'],
    [0, 'in 0 s'],
    [-0.5, 'in 0 s'],
    [0.5, 'in 1 s'],
    [-0.6, '1 s ago'],
  ])('%s s from now gives %s', (offset, text) => {
    expect(relativeTime(now / 1000 + offset, now)).toBe(text)
  })
})

describe('clockTime', () => {
  it('pads every part with zeros', () => {
    expect(clockTime(new Date(2024, 0, 2, 9, 5, 3, 7).getTime())).toBe('09:05:03.007')
    expect(clockTime(new Date(2024, 0, 2, 23, 59, 59, 999).getTime())).toBe('23:59:59.999')
  })
})

describe('the locale’s formats', () => {
  const moment = new Date(2024, 2, 9, 7, 4, 5).getTime()

  it('claimTime shows the day, the short month and the time to the second, and no year', () => {
    const text = claimTime(moment / 1000)
    expect(text).toContain(part({ month: 'short' }, moment))
    expect(text).toContain(part({ second: '2-digit' }, moment).padStart(2, '0'))
    expect(text).not.toContain('2024')
  })

  it('runTime shows the short month, the day and the minute, with no seconds and no year', () => {
    const text = runTime(moment)
    expect(text).toContain(part({ month: 'short' }, moment))
    expect(text).toContain(part({ minute: '2-digit' }, moment).padStart(2, '0'))
    expect(text).not.toContain('05')
    expect(text).not.toContain('2024')
  })

  it('dayOrTime gives the time for today and the month and day otherwise', () => {
    const sameDay = new Date(2024, 2, 9, 23, 0).getTime()
    const nextDay = new Date(2024, 2, 10, 0, 1).getTime()
    expect(dayOrTime(moment, sameDay)).toBe(part({ hour: '2-digit', minute: '2-digit' }, moment))
    expect(dayOrTime(moment, nextDay)).toBe(part({ month: 'short', day: 'numeric' }, moment))
  })
})
