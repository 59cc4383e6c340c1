// Draws the application icon at every size the program uses and writes them as RGBA PNG files:
// the page icon (ui/public/app-icon.png, 64 px) and the window icons under icons/ at the root.
// The artwork is a few shapes given as distance functions, sampled 4 × 4 per pixel, so every
// size is drawn from the same description rather than scaled from another picture.
// Run it with `npm run icons` in ui/ and commit what it writes.
import { deflateSync } from 'node:zlib'
import { writeFileSync, mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const root = join(here, '..', '..')

const targets = [
  { path: join(root, 'ui', 'public', 'app-icon.png'), size: 64 },
  { path: join(root, 'icons', '32x32.png'), size: 32 },
  { path: join(root, 'icons', '128x128.png'), size: 128 },
  { path: join(root, 'icons', '128x128@2x.png'), size: 256 },
]

// Colours of the page's dark theme: the accent, the ok green, the raised background.
const accentTop = [0x6f, 0x9b, 0xff]
const accentBottom = [0x3d, 0x63, 0xd6]
const white = [0xff, 0xff, 0xff]
const green = [0x4c, 0xc3, 0x8a]
const rim = [0x1d, 0x20, 0x27]

// Distance functions on the unit square (0…1 both ways, y downwards); negative is inside.
function roundedBox(x, y, cx, cy, half, radius) {
  const qx = Math.abs(x - cx) - (half - radius)
  const qy = Math.abs(y - cy) - (half - radius)
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0))
  return outside + Math.min(Math.max(qx, qy), 0) - radius
}

function capsule(x, y, ax, ay, bx, by, radius) {
  const px = x - ax
  const py = y - ay
  const dx = bx - ax
  const dy = by - ay
  const t = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)))
  return Math.hypot(px - dx * t, py - dy * t) - radius
}

function disc(x, y, cx, cy, radius) {
  return Math.hypot(x - cx, y - cy) - radius
}

// The letter K as three strokes, with a green dot for a step that passed.
const strokes = [
  [0.34, 0.26, 0.34, 0.74],
  [0.36, 0.53, 0.66, 0.26],
  [0.44, 0.46, 0.68, 0.74],
]

// Colour and coverage of one sample point, painted back to front.
function sample(x, y) {
  let colour = [0, 0, 0]
  let alpha = 0
  const paint = (inside, c) => {
    if (inside) {
      colour = c
      alpha = 1
    }
  }
  paint(roundedBox(x, y, 0.5, 0.5, 0.47, 0.16) <= 0, rim)
  const t = Math.max(0, Math.min(1, (y - 0.06) / 0.88))
  const gradient = accentTop.map((top, i) => top + (accentBottom[i] - top) * t)
  paint(roundedBox(x, y, 0.5, 0.5, 0.44, 0.13) <= 0, gradient)
  paint(strokes.some(([ax, ay, bx, by]) => capsule(x, y, ax, ay, bx, by, 0.055) <= 0), white)
  paint(disc(x, y, 0.74, 0.3, 0.085) <= 0, rim)
  paint(disc(x, y, 0.74, 0.3, 0.065) <= 0, green)
  return { colour, alpha }
}

function draw(size) {
  const grid = 4
  const pixels = Buffer.alloc(size * size * 4)
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const sum = [0, 0, 0]
      let cover = 0
      for (let sy = 0; sy < grid; sy++) {
        for (let sx = 0; sx < grid; sx++) {
          const { colour, alpha } = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size)
          for (let i = 0; i < 3; i++) sum[i] += colour[i] * alpha
          cover += alpha
        }
      }
      const at = (py * size + px) * 4
      for (let i = 0; i < 3; i++) pixels[at + i] = cover ? Math.round(sum[i] / cover) : 0
      pixels[at + 3] = Math.round((cover / (grid * grid)) * 255)
    }
  }
  return pixels
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'ascii')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

function png(size, pixels) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(size, 0)
  header.writeUInt32BE(size, 4)
  header[8] = 8 // bits per channel
  header[9] = 6 // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1))
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0 // no filter
    pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

for (const { path, size } of targets) {
  mkdirSync(dirname(path), { recursive: true })
  writeFileSync(path, png(size, draw(size)))
  console.log(`${path}: ${size} × ${size}`)
}
