// An independent copy of a JSON record, through its JSON text.
export function deepCopy(record) {
  return record === undefined ? undefined : JSON.parse(JSON.stringify(record))
}
