// Typing without committing: Vue Test Utils' setValue also reports a change, which is a commit.
export async function typeInto(field, text) {
  field.element.value = text
  await field.trigger('input')
}
