// The product record compiled into the page; the same identity the core answers in app_info.
export const productInfo = Object.freeze({
  name: 'Kestrelix',
  version: '0.1.0',
  identifier: 'dev.grumwhistle.kestrelix',
  slug: 'kestrelix',
})

// Every local-storage key carries the product word, as in kestrelix:selection.
export function storageKey(key) {
  return `${productInfo.slug}:${key}`
}
