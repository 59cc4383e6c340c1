// The page's time formats, in the local time zone and the user's locale.

function pad(value, width) {
  return String(value).padStart(width, '0')
}

// A hop's time of day: 09:05:03.007.
export function clockTime(ms) {
  const at = new Date(ms)
  return `${pad(at.getHours(), 2)}:${pad(at.getMinutes(), 2)}:${pad(at.getSeconds(), 2)}.${pad(at.getMilliseconds(), 3)}`
}

const claimFormat = { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', second: '2-digit' }
const runFormat = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }
const timeFormat = { hour: '2-digit', minute: '2-digit' }
const dayFormat = { month: 'short', day: 'numeric' }

// One formatter per format, made when first used: a tree of thousands of runs asks for many.
const formatters = new Map()

function format(options, ms) {
  let formatter = formatters.get(options)
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(undefined, options)
    formatters.set(options, formatter)
  }
  return formatter.format(new Date(ms))
}

// A JWT time claim, given in seconds since 1970.
export function claimTime(seconds) {
  return format(claimFormat, seconds * 1000)
}

export function runTime(ms) {
  return format(runFormat, ms)
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

// The time of day for a moment of today, else the month and day.
export function dayOrTime(ms, now = Date.now()) {
  return format(sameDay(new Date(ms), new Date(now)) ? timeFormat : dayFormat, ms)
}

// How far a moment in seconds lies from now (in ms): "in 59 s", "1 min 30 s ago", "in 2 days".
// Halves round toward the future, so half a second ago is "in 0 s".
export function relativeTime(seconds, nowMs = Date.now()) {
  const d = Math.round(seconds - nowMs / 1000)
  const a = Math.abs(d)
  let span
  if (a < 60) span = `${a} s`
  else if (a < 3600) span = `${Math.floor(a / 60)} min ${a % 60} s`
  else if (a < 172800) span = `${Math.floor(a / 3600)} h ${Math.floor((a % 3600) / 60)} min`
  else span = `${Math.floor(a / 86400)} days`
  return d >= 0 ? `in ${span}` : `${span} ago`
}
