import { describe, it, expect, beforeAll, beforeEach } from 'vitest'
import { decodeJwt, claimChecks, claimVerdict, signatureCheck, timeClaims, memberRows, shownValue } from '../src/services/jwt.js'
import { secretMask, paramMask, notKept } from '../src/services/secrets.js'
import {
  fillLabel, sourceLabel, paramDisplay, requestHint, readyRequest, paramsHeading, requestUrl,
  parsedAnswer, hasTokens, decodedTokens, readableBody,
} from '../src/services/requests.js'
import { nextStepKey, runChips, cardOf, defaultClaimsText, configureSummary, runDiffers } from '../src/services/runs.js'
import { workflowCatalogue } from '../src/stores/workflows.js'
import { plainParam } from '../src/services/settings.js'
import { catalogue, project, setup, run, clientSettings, overrides, endpoints } from './support/fixtures.js'
import { base64url, jwt, codeRun, step, param, request } from './support/runs.js'
import { coreContract } from './support/core.js'

describe('the two masks, counted in UTF-16 code units', () => {
  const emoji = '😀' // two code units
  it.each([
    ['', '•••••••'],
    ['a'.repeat(16), '•••••••'],
    ['abcdefghijklmnopq', 'abcdefgh ••••••• nopq'],
    [`abcdefg${emoji}12345678`, `abcdefg\uD83D ••••••• 5678`],
    [`abcdefghijklmno${emoji}`, `abcdefgh ••••••• no${emoji}`],
    [`abcdefghijklmn${emoji}xyz`, 'abcdefgh ••••••• \uDE00xyz'],
    [`abcdefghijklmn${emoji}`.slice(0, 16), '•••••••'],
  ])('SecretText masks %j as %j', (value, shown) => {
    expect(secretMask(value)).toBe(shown)
  })

  it.each([
    ['a'.repeat(20), '•••••••'],
    ['abcdefghijklmnopqrstu', 'abcdefghijkl ••••••• rstu'],
    [`abcdefghijk${emoji}123456789`, `abcdefghijk\uD83D ••••••• 6789`],
  ])('a secret parameter masks %j as %j', (value, shown) => {
    expect(paramMask(value)).toBe(shown)
  })

  it.each([
    ['a fill wins over a secret value', param('client_secret', 'abcdefghijklmnopqrstuvwxyz', { secret: true, fill: 'client_secret' }), '‹client secret›'],
    ['basic_auth', param('Authorization', '', { fill: 'basic_auth' }), 'Basic ‹client id and secret›'],
    ['client_assertion', param('client_assertion', '', { fill: 'client_assertion' }), '‹client assertion, signed when sent›'],
    ['a value not kept', param('client_secret', notKept, { secret: true }), 'not kept on disk'],
    ['a plain value not kept', param('code', notKept), 'not kept on disk'],
    ['a long secret', param('code_verifier', 'abcdefghijklmnopqrstu', { secret: true }), 'abcdefghijkl ••••••• rstu'],
    ['a secret of 20', param('code_verifier', 'abcdefghijklmnopqrst', { secret: true }), '•••••••'],
    ['a plain value', param('scope', 'openid profile'), 'openid profile'],
    ['an empty value', param('scope', ''), ''],
  ])('paramDisplay: %s', (_, p, shown) => {
    expect(paramDisplay(p)).toBe(shown)
  })
})

describe('decodeJwt', () => {
  const header = { alg: 'RS256', kid: 'k1' }
  const claims = { sub: 'alice', exp: 1700000000, name: 'Ålice' }
  const h = base64url(JSON.stringify(header))
  const c = base64url(JSON.stringify(claims))

  it.each([
    ['three parts', `${h}.${c}.sig`, { header, claims }],
    ['an empty signature', `${h}.${c}.`, { header, claims }],
    ['padding present', `${h}${'='.repeat((4 - (h.length % 4)) % 4)}.${c}${'='.repeat((4 - (c.length % 4)) % 4)}.s`, { header, claims }],
    ['standard base64 characters', `${h.replace(/-/g, '+').replace(/_/g, '/')}.${c}.s`, { header, claims }],
    ['a header that decodes to null', `${base64url('null')}.${c}.s`, { header: null, claims }],
    ['claims that are an array', `${h}.${base64url('[1,2]')}.s`, { header, claims: [1, 2] }],
    ['bytes that are not UTF-8, replaced', `${h}.${base64url([0x22, 0x61, 0xff, 0x22])}.s`, { header, claims: 'a\uFFFD' }],
    ['two parts', `${h}.${c}`, null],
    ['four parts', `${h}.${c}.s.t`, null],
    ['one part', 'opaque-access-token', null],
    ['a character outside the alphabet', `${h}.${c.slice(0, -1)}*.s`, null],
    ['a part that is not JSON', `${h}.${base64url('not json')}.s`, null],
    ['an empty claims part', `${h}..s`, null],
    ['three padding characters', `${h}===.${c}.s`, null],
  ])('%s', (_, token, decoded) => {
    expect(decodeJwt(token)).toEqual(decoded)
  })

  it('fails on a part whose length leaves a single character over', () => {
    const part = 'eyJhIjoxfQ' // {"a":1}, 10 characters
    expect(decodeJwt(`${part}.${part}.s`)).toEqual({ header: { a: 1 }, claims: { a: 1 } })
    expect(decodeJwt(`${part}.${part}AAA.s`)).toBeNull() // 13 characters
    expect(decodeJwt(`${part}AAA.${part}.s`)).toBeNull()
  })

  it('never fails, whatever it is given', () => {
    for (const value of [undefined, null, 5, {}, '..', '...', '.', 'a.b.c']) expect(decodeJwt(value)).toBeNull()
  })
})

describe('claims and their verdicts', () => {
  let core
  beforeAll(() => {
    core = coreContract().idToken
  })

  it('looks a claim’s verdict up under the name of the check the core makes of that claim, and the signature’s under its own', () => {
    for (const [claim, name] of Object.entries(claimChecks)) expect(name, claim).toBe(core.claimChecks[claim])
    expect(signatureCheck).toBe(core.signatureCheck)
  })

  it('tags iss, aud, exp, nonce and at_hash only, the first check of a name counting', () => {
    expect(timeClaims).toEqual(['exp', 'iat', 'nbf', 'auth_time', 'updated_at'])
    const named = core.claimChecks
    const checks = [
      { name: named.iss, status: 'pass', detail: '' },
      { name: named.aud, status: 'warn', detail: '' },
      { name: named.exp, status: 'fail', detail: '' },
      { name: named.exp, status: 'pass', detail: '' },
      { name: named.at_hash, status: 'warn', detail: '' },
      { name: named.azp, status: 'fail', detail: '' },
      { name: named.iat, status: 'fail', detail: '' },
    ]
    expect(['iss', 'aud', 'exp', 'nonce', 'at_hash', 'azp', 'iat', 'toString'].map((claim) => claimVerdict(claim, checks))).toEqual([
      { text: 'checked', tone: 'ok' }, { text: 'warning', tone: 'warn' }, { text: 'check failed', tone: 'bad' }, null,
      { text: 'warning', tone: 'warn' }, null, null, null,
    ])
    expect(claimVerdict('iss', undefined)).toBeNull()
  })

  it('shows texts unchanged and anything else as compact JSON, and a part that is no object as one row', () => {
    expect([shownValue('a b'), shownValue(5), shownValue(['x', 1]), shownValue({ a: null }), shownValue(null)]).toEqual(['a b', '5', '["x",1]', '{"a":null}', 'null'])
    expect(memberRows({ b: 1, a: 2 })).toEqual([['b', 1], ['a', 2]])
    expect(memberRows(null)).toEqual([['', null]])
    expect(memberRows([1])).toEqual([['', [1]]])
  })
})

describe('the request cards’ texts', () => {
  it('labels fills and sources', () => {
    expect(fillLabel('client_secret')).toBe('‹client secret›')
    expect(sourceLabel({ what: 'the code', step: 2 })).toBe('the code from step 2')
  })

  it.each([
    [{ state: 'ready', request: request() }, null, request()],
    [{ state: 'waiting', what: 'the code', step: 2 }, 'waits for the code from step 2', null],
    [{ state: 'blocked', reason: 'token_endpoint is empty: fill it in under Configure' }, 'token_endpoint is empty: fill it in under Configure', null],
    [{ state: 'ready', request: null }, null, null],
    [{ state: 'later' }, null, null],
    [null, null, null],
  ])('requestHint and the ready request of %j', (answer, hint, ready) => {
    expect(requestHint(answer)).toBe(hint)
    expect(readyRequest(answer)).toEqual(ready)
  })

  it.each([['GET', 'query'], ['get', 'query'], ['POST', 'form body'], ['', 'form body']])('heads the params of %s as %s', (method, heading) => {
    expect(paramsHeading(method)).toBe(heading)
  })

  it('makes one URL of a request by the form-urlencoded rules, leaving headers out', () => {
    const r = request({
      method: 'GET',
      url: 'https://op.test/auth?kx=1',
      headers: [param('Accept', 'text/html')],
      params: [param('scope', 'openid profile'), param('redirect_uri', 'http://127.0.0.1:1/cb?x=a&b'), param('scope', 'é+%')],
    })
    expect(requestUrl(r)).toBe('https://op.test/auth?kx=1&scope=openid+profile&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcb%3Fx%3Da%26b&scope=%C3%A9%2B%25')
    expect(() => requestUrl(request({ url: 'op.test/auth' }))).toThrow(/^"op\.test\/auth" is not a URL: /)
  })

  it.each([
    ['no response', null, null, false, []],
    ['a body that is not JSON', { body: 'oops <b>' }, null, false, []],
    ['a JSON array', { body: '[{"access_token":"a"}]' }, null, false, []],
    ['JSON null', { body: 'null' }, null, false, []],
    ['a userinfo answer', { body: '{"sub":"alice"}' }, { sub: 'alice' }, false, []],
    ['an access token only', { body: '{"access_token":"at","token_type":"Bearer"}' }, { access_token: 'at', token_type: 'Bearer' }, true, [['access_token', 'at']]],
    ['tokens that are not texts', { body: '{"access_token":5,"id_token":null}' }, { access_token: 5, id_token: null }, false, []],
    ['all three, the ID token first', { body: '{"refresh_token":"rt","access_token":"at","id_token":"it"}' },
      { refresh_token: 'rt', access_token: 'at', id_token: 'it' }, true, [['id_token', 'it'], ['access_token', 'at'], ['refresh_token', 'rt']]],
  ])('reads the answer: %s', (_, response, parsed, tokens, decoded) => {
    expect(parsedAnswer(response)).toEqual(parsed)
    expect(hasTokens(parsedAnswer(response))).toBe(tokens)
    expect(decodedTokens(parsedAnswer(response))).toEqual(decoded)
  })

  it('writes a discovery document again indented, or as it came', () => {
    expect(readableBody('{"a":[1]}')).toBe('{\n  "a": [\n    1\n  ]\n}')
    expect(readableBody('<html>')).toBe('<html>')
  })
})

describe('the run view’s values', () => {
  beforeEach(() => {
    workflowCatalogue.value = catalogue
  })

  it.each([
    ['every step ok', ['ok', 'ok', 'ok', 'ok', 'ok', 'ok'], null],
    ['a failed step after ok ones', ['ok', 'failed', 'pending'], 'authorize'],
    ['the first pending', ['pending', 'failed'], 'configure'],
    ['an optional step', ['ok', 'ok', 'ok', 'ok', 'pending', 'pending'], 'refresh'],
  ])('the next step: %s', (_, statuses, key) => {
    expect(nextStepKey(codeRun('r1', statuses))).toBe(key)
  })

  const chipsOf = (r, p = project('p1'), s = setup('s1')) => runChips(r, p, s).map(({ text, tone }) => (tone ? `${text}:${tone}` : text))

  it.each([
    ['code, none', { workflow: 'authorization_code' }, {}, ['Authorization code', 'PKCE']],
    ['code without PKCE', { options: { pkce: false } }, {}, ['Authorization code', 'no PKCE']],
    ['code, basic, no secret', { auth: 'client_secret_basic' }, {}, ['Authorization code', 'PKCE', 'secret not entered:warn']],
    ['code, post, the project’s secret', { auth: 'client_secret_post' }, { project: true }, ['Authorization code', 'PKCE', 'secret entered:ok']],
    ['code, private_key_jwt, the setup’s key', { auth: 'private_key_jwt' }, { setupKey: true }, ['Authorization code', 'PKCE', 'key entered:ok']],
    ['JWT bearer', { workflow: 'jwt_bearer' }, {}, ['S2S (JWT bearer)', 'key not entered:warn']],
    ['client credentials, post', { workflow: 'client_credentials', auth: 'client_secret_post' }, { setupSecret: true }, ['M2M (client credentials)', 'secret entered:ok']],
    ['client credentials, private_key_jwt', { workflow: 'client_credentials', auth: 'private_key_jwt' }, {}, ['M2M (client credentials)', 'key not entered:warn']],
    ['a workflow missing from the catalogue', { workflow: 'device_code' }, {}, ['device_code']],
  ])('the chips: %s', (_, r, held, chips) => {
    const shown = run('r1', 'p1', 's1', { workflow: r.workflow ?? 'authorization_code', options: r.options ?? { pkce: true } })
    shown.config.client_auth = r.auth ?? 'none'
    const p = project('p1', { has_client_secret: held.project === true })
    const s = setup('s1', { has_client_secret: held.setupSecret === true, has_private_key: held.setupKey === true })
    expect(chipsOf(shown, p, s)).toEqual(chips)
  })

  it.each([
    ['authorization_code', 'configure', 'configure', 'discovery'],
    ['authorization_code', 'authorize', 'browser', 'sign_in'],
    ['authorization_code', 'logout', 'browser', 'logout'],
    ['authorization_code', 'token', 'request', 'tokens'],
    ['authorization_code', 'userinfo', 'request', 'userinfo'],
    ['jwt_bearer', 'assertion', 'assertion', 'signing'],
    ['authorization_code', 'assertion', 'request', null],
    ['device_code', 'configure', 'request', null],
  ])('the card of %s’s step %s', (workflow, key, card, kind) => {
    expect(cardOf(run('r1', 'p1', 's1', { workflow }), step(key))).toEqual({ card, kind })
  })

  it('writes the default claims in the order iss, sub, aud', () => {
    expect(defaultClaimsText({ client_id: 'app', token_endpoint: 'https://op.test/token' }))
      .toBe('{\n  "iss": "app",\n  "sub": "app",\n  "aud": "https://op.test/token"\n}')
  })

  it.each([
    ['an empty run', 'authorization_code', {}, [['issuer', '—'], ['token_endpoint', '—'], ['client_id', '—'], ['redirect_uri', '—'], ['scope', 'openid'], ['client authentication', 'none']]],
    ['client credentials with extras, validation ignored', 'client_credentials',
      { issuer: 'https://op.test', client_id: 'app', extra_token: [plainParam('a', '1'), plainParam('b', '2')], extra_authorize: [plainParam('c', '')], ignore_validation: true, scope: '' },
      [['issuer', 'https://op.test'], ['token_endpoint', '—'], ['client_id', 'app'], ['scope', '—'], ['client authentication', 'none'], ['extra parameters', '3'], ['validation', 'ignored']]],
  ])('the Configure summary of %s', (_, workflow, config, rows) => {
    const r = run('r1', 'p1', 's1', { workflow })
    Object.assign(r.config, config)
    expect(configureSummary(r)).toEqual(rows)
  })

  describe('whether a run differs from its setup', () => {
    const p = project('p1', {
      discovery_url: 'https://op.test',
      config: endpoints({ issuer: 'https://op.test', token_endpoint: 'https://op.test/token' }),
      settings: clientSettings({ client_id: 'app', extra_token: [{ id: 'x1', name: 'resource', value: 'api' }, { id: 'x2', name: 'audience', value: 'op' }], pkce: true }),
    })
    const s = setup('s1', { overrides: overrides({ scope: 'openid' }) })
    const same = () => run('r1', 'p1', 's1', {
      discovery_url: 'https://op.test',
      options: { pkce: true },
      config: {
        ...endpoints({ issuer: 'https://op.test', token_endpoint: 'https://op.test/token' }),
        client_id: 'app', redirect_uri: '', post_logout_redirect_uri: '', scope: 'openid', client_auth: 'none',
        extra_authorize: [], extra_token: [plainParam('resource', 'api'), plainParam('audience', 'op')],
        assertion_header: p.settings.assertion_header, assertion_claims: '', ignore_validation: false,
      },
    })

    it.each([
      ['nothing', (r) => r, false],
      ['an endpoint', (r) => { r.config.jwks_uri = 'https://op.test/jwks' }, true],
      ['the scope', (r) => { r.config.scope = 'openid email' }, true],
      ['a parameter’s secret flag', (r) => { r.config.extra_token[0].secret = true }, true],
      ['a parameter’s source', (r) => { r.config.extra_token[0].source = { what: 'x', step: 1 } }, true],
      ['the parameters’ order', (r) => { r.config.extra_token.reverse() }, true],
      ['ignore validation', (r) => { r.config.ignore_validation = true }, true],
      ['the discovery URL', (r) => { r.discovery_url = 'https://op.test/' }, true],
      ['PKCE', (r) => { r.options.pkce = false }, true],
    ])('%s', (_, change, differs) => {
      const r = same()
      change(r)
      expect(runDiffers(r, p, s)).toBe(differs)
    })

    it('takes the setup’s PKCE over the project’s, and its ignore flag', () => {
      const r = same()
      r.options.pkce = false
      r.config.ignore_validation = true
      expect(runDiffers(r, p, setup('s1', { overrides: overrides({ scope: 'openid', pkce: false }), ignore_validation: true }))).toBe(false)
    })
  })
})
