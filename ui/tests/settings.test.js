// @vitest-environment node
import { describe, it, expect } from 'vitest'
import {
  mergeParams, resolveClient, flattenSettings, setupProblems, needsSecret, settingGroups,
  workflowSettingGroups, runSettingGroups, runSecretState, offeredMethods, plainParam, blankParam, blankSharedParam,
} from '../src/services/settings.js'
import { catalogue, clientSettings, overrides, endpoints, project, setup } from './support/fixtures.js'

const [code, bearer, credentials] = catalogue
const shared = [{ id: 'a', name: 'prompt', value: 'login' }, { id: 'b', name: 'audience', value: 'api' }]

describe('blank rows', () => {
  it('are plain parameters and shared parameters with every field empty', () => {
    expect(blankParam()).toEqual({ name: '', value: '', source: null, secret: false, fill: null })
    expect(blankSharedParam()).toEqual({ id: '', name: '', value: '' })
  })
})

describe('mergeParams', () => {
  it.each([
    ['nothing disabled or added', { disabled: [], added: [] }, [plainParam('prompt', 'login'), plainParam('audience', 'api')]],
    ['one disabled', { disabled: ['a'], added: [] }, [plainParam('audience', 'api')]],
    ['a disabled id that names nothing', { disabled: ['zz'], added: [] }, [plainParam('prompt', 'login'), plainParam('audience', 'api')]],
    [
      'added rows after the shared ones, as plain parameters',
      { disabled: ['b'], added: [{ name: 'acr_values', value: 'mfa', source: { what: 'x', step: 1 }, secret: true, fill: 'client_secret' }] },
      [plainParam('prompt', 'login'), plainParam('acr_values', 'mfa')],
    ],
  ])('%s', (_, changes, expected) => {
    expect(mergeParams(shared, changes)).toEqual(expected)
  })
})

describe('resolveClient and flattenSettings', () => {
  const settings = clientSettings({ client_id: 'app', scope: 'openid', extra_authorize: shared, pkce: true })

  it('takes every field from the project when nothing is overridden', () => {
    expect(resolveClient(settings, overrides())).toEqual({
      client: {
        client_id: 'app', redirect_uri: '', post_logout_redirect_uri: '', scope: 'openid', client_auth: 'none',
        extra_authorize: [plainParam('prompt', 'login'), plainParam('audience', 'api')], extra_token: [],
        assertion_header: settings.assertion_header, assertion_claims: '',
      },
      options: { pkce: true },
    })
  })

  it('lets every override that is not null win, also empty text and false', () => {
    const resolved = resolveClient(settings, overrides({
      scope: '', pkce: false, client_auth: 'private_key_jwt', assertion_claims: '{}',
      extra_authorize: { disabled: ['a'], added: [plainParam('x', 'y')] },
    }))
    expect(resolved.client.scope).toBe('')
    expect(resolved.client.client_id).toBe('app')
    expect(resolved.client.client_auth).toBe('private_key_jwt')
    expect(resolved.client.assertion_claims).toBe('{}')
    expect(resolved.client.extra_authorize).toEqual([plainParam('audience', 'api'), plainParam('x', 'y')])
    expect(resolved.options).toEqual({ pkce: false })
  })

  it('flattens to the eight values of the form, from a setup or from a run', () => {
    const { client, options } = resolveClient(settings, overrides({ redirect_uri: 'https://rp.test/cb' }))
    expect(flattenSettings(client, options)).toEqual({
      client_id: 'app', redirect_uri: 'https://rp.test/cb', post_logout_redirect_uri: '', scope: 'openid', client_auth: 'none',
      assertion_header: settings.assertion_header, assertion_claims: '', pkce: true,
    })
    const config = { ...endpoints(), ...client, ignore_validation: true }
    expect(Object.keys(flattenSettings(config, { pkce: false }))).toEqual([
      'client_id', 'redirect_uri', 'post_logout_redirect_uri', 'scope', 'client_auth', 'assertion_header', 'assertion_claims', 'pkce',
    ])
  })
})

describe('setupProblems', () => {
  it.each([
    ['a complete code setup', code, { authorization_endpoint: 'a', token_endpoint: 't', client_id: 'c', redirect_uri: 'r', client_auth: 'none' }, []],
    ['blank values in the order of required', code, { authorization_endpoint: ' ', token_endpoint: 't', client_id: '', client_auth: 'none' }, [
      'authorization_endpoint is empty', 'client_id is empty', 'redirect_uri is empty',
    ]],
    ['client credentials with none and no token endpoint', credentials, { token_endpoint: '  \t', client_id: 'c', client_auth: 'none' }, [
      'token_endpoint is empty', 'client authentication "none" is not one this workflow allows',
    ]],
    ['client credentials with a secret method', credentials, { token_endpoint: 't', client_id: 'c', client_auth: 'client_secret_basic' }, []],
    ['JWT bearer with none', bearer, { token_endpoint: 't', client_auth: 'none' }, []],
  ])('%s', (_, workflow, values, problems) => {
    expect(setupProblems(workflow, values)).toEqual(problems)
  })
})

describe('needsSecret', () => {
  it.each([['none', false], ['client_secret_basic', true], ['client_secret_post', true], ['private_key_jwt', false]])('%s: %s', (method, needs) => {
    expect(needsSecret(method)).toBe(needs)
  })
})

describe('grouping settings by workflow', () => {
  it('gives three groups for the catalogue', () => {
    expect(settingGroups(catalogue)).toEqual([
      { workflows: ['authorization_code', 'jwt_bearer', 'client_credentials'], settings: ['client_id', 'scope', 'client_auth', 'extra_token'] },
      { workflows: ['authorization_code'], settings: ['redirect_uri', 'post_logout_redirect_uri', 'pkce', 'extra_authorize'] },
      { workflows: ['jwt_bearer'], settings: ['assertion'] },
    ])
  })

  it('gives no group before the catalogue is loaded', () => {
    expect(settingGroups([])).toEqual([])
    expect(workflowSettingGroups([], 'authorization_code')).toEqual([])
  })

  it.each([
    ['authorization_code', [0, 1]],
    ['jwt_bearer', [0, 2]],
    ['client_credentials', [0]],
    ['unknown', []],
  ])('narrows to the groups of %s, each keeping its whole workflow list', (workflow, kept) => {
    const all = settingGroups(catalogue)
    expect(workflowSettingGroups(catalogue, workflow)).toEqual(kept.map((i) => all[i]))
  })

  it('narrows within a group to what the workflow offers', () => {
    const partial = [
      { ...code, settings: ['client_id', 'scope'] },
      { ...bearer, settings: ['client_id', 'assertion'] },
    ]
    expect(workflowSettingGroups(partial, 'jwt_bearer')).toEqual([
      { workflows: ['authorization_code', 'jwt_bearer'], settings: ['client_id'] },
      { workflows: ['jwt_bearer'], settings: ['assertion'] },
    ])
  })

  it('leaves PKCE out of a run’s groups', () => {
    expect(runSettingGroups(catalogue, 'authorization_code')[1].settings).toEqual(['redirect_uri', 'post_logout_redirect_uri', 'extra_authorize'])
    const pkceOnly = [{ ...code, settings: ['pkce'] }]
    expect(runSettingGroups(pkceOnly, 'authorization_code')).toEqual([])
  })
})

describe('what a run’s Configure step gives the form', () => {
  it.each([
    ['the setup holds one', { has_client_secret: true }, { has_client_secret: true }, { holder: { kind: 'setup', id: 'p1s1' }, own: true, inherited: false }],
    ['only the project holds one', { has_client_secret: true }, {}, { holder: { kind: 'project', id: 'p1' }, own: true, inherited: false }],
    ['neither holds one', {}, {}, { holder: { kind: 'project', id: 'p1' }, own: false, inherited: false }],
  ])('sends a secret to whoever holds one: %s', (_, projectFill, setupFill, state) => {
    const owner = project('p1', projectFill)
    expect(runSecretState(owner, setup('p1s1', setupFill), 'has_client_secret')).toEqual(state)
  })

  it.each([
    [code, false, code.auth_methods],
    [credentials, false, ['client_secret_post', 'client_secret_basic', 'private_key_jwt']],
    [credentials, true, ['none', 'client_secret_basic', 'client_secret_post', 'private_key_jwt']],
    [undefined, false, []],
    [undefined, true, ['none', 'client_secret_basic', 'client_secret_post', 'private_key_jwt']],
  ])('offers the methods of %#', (workflow, ignore, methods) => {
    expect(offeredMethods(workflow, ignore)).toEqual(methods)
  })
})
