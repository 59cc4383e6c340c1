// How every failure reaches the user: by its text alone. The bridge rejects with an AppError
// object {code, message} or with a plain text of the shell's own; the page's own failures are
// Error objects. No caller branches on an AppError's code.

export function isAppError(value) {
  return typeof value === 'object' && value !== null && 'code' in value && 'message' in value
}

export function errorText(value) {
  if (isAppError(value)) return String(value.message)
  if (value instanceof Error) return value.message
  return String(value)
}
