import { describe, it, expect, beforeAll, beforeEach, afterEach } from 'vitest'
import { commands, commandNames } from '../src/services/commands.js'
import { isAppError, errorText } from '../src/services/errors.js'
import { installFakeBridge, appError } from './support/fakeBridge.js'
import { coreContract } from './support/core.js'

// The three commands of the router that the page never calls.
const neverCalled = ['export_project', 'import_project', 'reset_app_state']

// The calls that fill in a value the caller leaves out: the exact argument object sent.
const defaults = [
  ['createProject', [], 'create_project', { name: '' }],
  ['createSetup', ['p1', undefined, 'jwt_bearer'], 'create_setup', { projectId: 'p1', name: '', workflow: 'jwt_bearer' }],
  ['createRun', ['s1'], 'create_run', { setupId: 's1', fromRun: null }],
  ['sendStep', ['r1', 'authorize'], 'send_step', { runId: 'r1', step: 'authorize', request: null }],
]

describe('the command client', () => {
  let bridge
  beforeEach(() => {
    bridge = installFakeBridge()
    for (const { command } of commandNames) bridge.on(command, () => null)
    bridge.on('app_info', () => ({ name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', data_dir: '/d', debug_build: false }))
  })
  afterEach(() => bridge.uninstall())

  describe('held to the router’s table', () => {
    let router
    beforeAll(() => {
      router = new Map(coreContract().commands.map((row) => [row.name, row]))
    })

    it('calls every command of the router but the three it never calls, and none other', () => {
      for (const name of neverCalled) expect(router.has(name), name).toBe(true)
      const called = commandNames.map((row) => row.command)
      expect(new Set(called)).toEqual(new Set([...router.keys()].filter((name) => !neverCalled.includes(name))))
    })

    // One value more than the router reads: a key of the client's that the router does not read
    // would carry it.
    it.each(commandNames)('$method sends $command exactly the keys it reads, taking their values in the order they are read', async ({ method, command }) => {
      expect(router.has(command), command).toBe(true)
      const { keys } = router.get(command)
      const values = keys.map((key) => `the ${key}`)
      await commands[method](...values, 'one value too many')
      expect(bridge.calls).toEqual([{ name: command, args: Object.fromEntries(keys.map((key, i) => [key, values[i]])) }])
    })
  })

  it.each(defaults)('%s(%j) sends %s %j', async (method, values, command, args) => {
    await commands[method](...values)
    expect(bridge.calls).toEqual([{ name: command, args }])
  })

  it('hands app_info on in the page’s form', async () => {
    await expect(commands.appInfo()).resolves.toEqual({
      name: 'Kestrelix', version: '0.1.0', identifier: 'dev.grumwhistle.kestrelix', dataDir: '/d', debugBuild: false,
    })
  })

  it('completes toggle_devtools with nothing', async () => {
    bridge.on('toggle_devtools', () => 'ignored')
    await expect(commands.toggleDevtools()).resolves.toBeUndefined()
  })

  it('rejects with the failure as the bridge gave it, and retries nothing', async () => {
    bridge.on('rename_project', () => { throw appError('invalid_input', 'a project needs a name') })
    await expect(commands.renameProject('p1', ' ')).rejects.toEqual({ code: 'invalid_input', message: 'a project needs a name' })
    expect(bridge.calls).toHaveLength(1)
  })
})

describe('isAppError and errorText', () => {
  it.each([
    ['an AppError', { code: 'not_found', message: 'no setup with id s9' }, true, 'no setup with id s9'],
    ['the shell’s plain text', 'unknown command nope', false, 'unknown command nope'],
    ['an error of the page', new SyntaxError('Unexpected token } in JSON'), false, 'Unexpected token } in JSON'],
    ['an object with a message only', { message: 'half' }, false, '[object Object]'],
    ['null', null, false, 'null'],
    ['a number', 42, false, '42'],
  ])('%s', (_, value, appErr, text) => {
    expect(isAppError(value)).toBe(appErr)
    expect(errorText(value)).toBe(text)
  })
})
