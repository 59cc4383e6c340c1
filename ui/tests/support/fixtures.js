// Records as the core answers them, for the page's tests: the workflow catalogue of
// list_workflows and builders of projects, setups, run summaries and runs with every key.

export const catalogue = [
  {
    id: 'authorization_code',
    label: 'Authorization code',
    note: 'code',
    steps: [
      { key: 'configure', title: 'Configure', optional: false, kind: 'discovery' },
      { key: 'authorize', title: 'Request authorization', optional: false, kind: 'sign_in' },
      { key: 'token', title: 'Exchange code for tokens', optional: false, kind: 'tokens' },
      { key: 'userinfo', title: 'Request userinfo', optional: false, kind: 'userinfo' },
      { key: 'refresh', title: 'Refresh tokens', optional: true, kind: 'tokens' },
      { key: 'logout', title: 'Log out', optional: true, kind: 'logout' },
    ],
    settings: ['client_id', 'scope', 'client_auth', 'extra_token', 'redirect_uri', 'post_logout_redirect_uri', 'pkce', 'extra_authorize'],
    auth_methods: ['none', 'client_secret_basic', 'client_secret_post', 'private_key_jwt'],
    required: ['authorization_endpoint', 'token_endpoint', 'client_id', 'redirect_uri'],
  },
  {
    id: 'jwt_bearer',
    label: 'S2S (JWT bearer)',
    note: 'S2S',
    steps: [
      { key: 'configure', title: 'Configure', optional: false, kind: 'discovery' },
      { key: 'assertion', title: 'Sign assertion', optional: false, kind: 'signing' },
      { key: 'token', title: 'Exchange assertion for tokens', optional: false, kind: 'tokens' },
    ],
    settings: ['client_id', 'scope', 'client_auth', 'extra_token', 'assertion'],
    auth_methods: ['none', 'client_secret_basic', 'client_secret_post', 'private_key_jwt'],
    required: ['token_endpoint'],
  },
  {
    id: 'client_credentials',
    label: 'M2M (client credentials)',
    note: 'M2M',
    steps: [
      { key: 'configure', title: 'Configure', optional: false, kind: 'discovery' },
      { key: 'token', title: 'Request token', optional: false, kind: 'tokens' },
    ],
    settings: ['client_id', 'scope', 'client_auth', 'extra_token'],
    auth_methods: ['client_secret_post', 'client_secret_basic', 'private_key_jwt'],
    required: ['token_endpoint', 'client_id'],
  },
]

export function endpoints(fill = {}) {
  return {
    issuer: '',
    authorization_endpoint: '',
    token_endpoint: '',
    userinfo_endpoint: '',
    jwks_uri: '',
    end_session_endpoint: '',
    ...fill,
  }
}

export function clientSettings(fill = {}) {
  return {
    client_id: '',
    redirect_uri: '',
    post_logout_redirect_uri: '',
    scope: 'openid profile email',
    client_auth: 'none',
    pkce: true,
    extra_authorize: [],
    extra_token: [],
    assertion_header: '{\n  "alg": "RS256",\n  "typ": "JWT"\n}',
    assertion_claims: '',
    ...fill,
  }
}

export function overrides(fill = {}) {
  return {
    client_id: null,
    redirect_uri: null,
    post_logout_redirect_uri: null,
    scope: null,
    client_auth: null,
    pkce: null,
    extra_authorize: { disabled: [], added: [] },
    extra_token: { disabled: [], added: [] },
    assertion_header: null,
    assertion_claims: null,
    ...fill,
  }
}

export function setup(id, fill = {}) {
  return {
    id,
    name: `Setup ${id}`,
    workflow: 'authorization_code',
    overrides: overrides(),
    ignore_validation: false,
    has_client_secret: false,
    has_private_key: false,
    next_run_number: 1,
    created_at: 1700000000000,
    ...fill,
  }
}

export function project(id, fill = {}) {
  return {
    id,
    name: `Project ${id}`,
    provider: 'oidc',
    discovery_url: '',
    config: endpoints(),
    discovered: {},
    settings: clientSettings(),
    has_client_secret: false,
    has_private_key: false,
    setups: [setup(`${id}s1`)],
    created_at: 1700000000000,
    ...fill,
  }
}

export function runSummary(id, setupId, number, statuses = ['pending'], fill = {}) {
  return {
    id,
    setup_id: setupId,
    number,
    started_at: 1700000000000 + number * 60000,
    workflow: 'authorization_code',
    options: { pkce: true },
    steps: statuses.map((status, i) => ({ key: `s${i}`, status, optional: false })),
    ...fill,
  }
}

export function run(id, projectId, setupId, fill = {}) {
  return {
    schema_version: 3,
    id,
    project_id: projectId,
    setup_id: setupId,
    number: 1,
    started_at: 1700000000000,
    provider: 'oidc',
    workflow: 'authorization_code',
    options: { pkce: true },
    discovery_url: '',
    config: {
      ...endpoints(),
      client_id: '',
      redirect_uri: '',
      post_logout_redirect_uri: '',
      scope: 'openid',
      client_auth: 'none',
      extra_authorize: [],
      extra_token: [],
      assertion_header: '',
      assertion_claims: '',
      ignore_validation: false,
    },
    discovered: {},
    values: { state: 's', nonce: 'n', code_verifier: 'v' },
    steps: [],
    artifacts: { redirect_url: null, code: null, tokens: null, id_token_claims: null, userinfo: null, assertion: null, logout_redirect_url: null },
    live: true,
    ...fill,
  }
}
