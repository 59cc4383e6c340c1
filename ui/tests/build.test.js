// @vitest-environment node
// The page build as the shell embeds it: exactly four files, the document as the window's policy
// needs it (no inline script, no style element), one script module and one style sheet named
// by 8-character content tags, and the 64 × 64 RGBA icon.
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { build } from 'vite'
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { tmpdir } from 'node:os'
import { fileURLToPath } from 'node:url'

const uiRoot = fileURLToPath(new URL('..', import.meta.url))
let outDir

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? listFiles(path) : [relative(outDir, path)]
  })
}

const kindOf = (file) => file.slice(file.lastIndexOf('.') + 1)

describe('the page build', () => {
  beforeAll(async () => {
    outDir = mkdtempSync(join(tmpdir(), 'kestrelix-page-'))
    await build({ root: uiRoot, logLevel: 'silent', build: { outDir, emptyOutDir: true } })
  }, 60000)

  afterAll(() => {
    rmSync(outDir, { recursive: true, force: true })
  })

  it('gives the document, one script, one style sheet and the icon', () => {
    // Sorted by kind, not by name: the content tags decide where a name would sort.
    const files = listFiles(outDir).sort((a, b) => kindOf(a).localeCompare(kindOf(b)))
    expect(files).toHaveLength(4)
    expect(files[0]).toMatch(/^assets\/index-[A-Za-z0-9_-]{8}\.css$/)
    expect(files[1]).toBe('index.html')
    expect(files[2]).toMatch(/^assets\/index-[A-Za-z0-9_-]{8}\.js$/)
    expect(files[3]).toBe('app-icon.png')
  })

  it('writes the document in the order the window needs, naming the tagged files', () => {
    const files = listFiles(outDir)
    const css = files.find((file) => file.endsWith('.css'))
    const js = files.find((file) => file.endsWith('.js'))
    const html = readFileSync(join(outDir, 'index.html'), 'utf8')
    const tags = html.match(/<[^>]+>/g)
    expect(tags).toEqual([
      '<!DOCTYPE html>',
      '<html lang="en">',
      '<head>',
      '<meta charset="UTF-8" />',
      '<link rel="icon" type="image/png" href="/app-icon.png" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<title>',
      '</title>',
      `<script type="module" crossorigin src="/${js}">`,
      '</script>',
      `<link rel="stylesheet" crossorigin href="/${css}">`,
      '</head>',
      '<body>',
      '<div id="app">',
      '</div>',
      '</body>',
      '</html>',
    ])
    expect(html).toContain('<title>Kestrelix</title>')
    expect(html).toMatch(/<script[^>]*><\/script>/)
  })

  it('builds a script that needs no eval and loads no further chunk', () => {
    const js = listFiles(outDir).find((file) => file.endsWith('.js'))
    const text = readFileSync(join(outDir, js), 'utf8')
    expect(text).not.toMatch(/\beval\(|new Function\(/)
    expect(text).not.toMatch(/\bimport\(/)
  })

  it('ships the icon as a 64 × 64 RGBA PNG', () => {
    const png = readFileSync(join(outDir, 'app-icon.png'))
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
    expect(png.toString('ascii', 12, 16)).toBe('IHDR')
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([64, 64, 8, 6])
  })
})
