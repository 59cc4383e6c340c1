// What the page is held to, as the core has it: the router's table (each command's name, whether
// it runs as a task, and its argument keys in reading order) and the names of the ID token checks
// (`signatureCheck`, and `claimChecks` from each claim the core checks to its check's name). The
// core's contract program (tests/page_contract) writes them to a file before the page's tests
// run, and ctest names that file in KX_PAGE_CONTRACT. Without it, the tests that ask fail, saying
// so: they never fall back on a copy.
import { readFileSync } from 'node:fs'

let contract

export function coreContract() {
  if (contract) return contract
  const path = process.env.KX_PAGE_CONTRACT
  if (!path) {
    throw new Error(
      'KX_PAGE_CONTRACT is not set: this test reads the core’s router table and check names from the file that '
      + 'the program kestrelix_page_contract writes. Run the page’s tests through ctest '
      + '(ctest --test-dir build/test -R page_unit_tests), or run build/test/kestrelix_page_contract FILE and set '
      + 'KX_PAGE_CONTRACT=FILE.',
    )
  }
  let text
  try {
    text = readFileSync(path, 'utf8')
  } catch (error) {
    throw new Error(`KX_PAGE_CONTRACT names ${path}, which cannot be read (${error.message}): kestrelix_page_contract writes it`)
  }
  contract = JSON.parse(text)
  return contract
}
