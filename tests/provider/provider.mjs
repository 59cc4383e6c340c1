// A real OpenID provider for the tests, on http://127.0.0.1 at a free port.
//
// It signs in one fixed account, and prints one JSON line on stdout once it listens: the issuer, the
// clients with their secrets, the account with its password and the throw-away private keys the
// tests sign with. Everything is made afresh at each start and lives in memory only.
//
// How the account signs in (the login mode):
//   auto       no form: the interaction logs the account in at once (for user agents without a browser);
//   form       a login page whose script types the password and submits the form, urlencoded;
//   multipart  the same page with a form posted as multipart/form-data;
//   json       the same page posting {"username", "credentials": {"currentPassword"}} as JSON with
//              fetch, then going where the answer's "location" says, as single-page logins do.
// The mode is the --login=MODE argument (auto when not given); an authorization request may choose
// another with its kx_login parameter.
//
// Run: node provider.mjs [--login=MODE]   (stops on SIGTERM, SIGINT, or when its parent process goes away)
import crypto from 'node:crypto';
import http from 'node:http';
import { promisify } from 'node:util';

// stdout carries the ready line only: nobody reads it afterwards, so anything else written there
// could fill the pipe and stall the provider.
console.log = console.info = console.error;

const JWT_BEARER = 'urn:ietf:params:oauth:grant-type:jwt-bearer';
const REDIRECT_URI = 'http://127.0.0.1:1/cb';
const POST_LOGOUT_REDIRECT_URI = 'http://127.0.0.1:1/logged-out';
// The redirect URI typed in ways a browser writes differently: it reports http://127.0.0.1:1/?code=…
// for the first, and lowers the scheme and host or drops the default port for the others.
const REDIRECT_URI_VARIANTS = {
  no_path: 'http://127.0.0.1:1',
  upper_case: 'HTTP://LOCALHOST:1/cb',
  default_port: 'http://127.0.0.1:80/cb',
};

const ACCOUNT = {
  sub: 'kx-test-user',
  name: 'Kestrel Tester',
  email: 'tester@kestrelix.test',
};

const LOGIN_MODES = ['auto', 'form', 'multipart', 'json'];
const loginArg = process.argv.slice(2).find((a) => a.startsWith('--login='));
const DEFAULT_LOGIN = loginArg ? loginArg.slice('--login='.length) : 'auto';
if (!LOGIN_MODES.includes(DEFAULT_LOGIN)) {
  process.stderr.write(`unknown login mode ${DEFAULT_LOGIN}: one of ${LOGIN_MODES.join(', ')}\n`);
  process.exit(2);
}

const generateKeyPair = promisify(crypto.generateKeyPair);

// A fresh key pair of one kind: its public and private JWKs (with kid, and alg where the key
// serves one alg only) and its private key as PKCS#8 PEM.
async function makeKey(kind, kid, alg) {
  const { publicKey, privateKey } = kind === 'rsa'
    ? await generateKeyPair('rsa', { modulusLength: 2048 })
    : kind === 'ec'
      ? await generateKeyPair('ec', { namedCurve: 'P-256' })
      : await generateKeyPair('ed25519');
  const extra = { kid, use: 'sig', ...(alg ? { alg } : {}) };
  return {
    kid,
    publicJwk: { ...publicKey.export({ format: 'jwk' }), ...extra },
    privateJwk: { ...privateKey.export({ format: 'jwk' }), ...extra },
    pem: privateKey.export({ format: 'pem', type: 'pkcs8' }),
  };
}

// The RSA keys carry no alg: one RSA key serves RS256, PS256 and PS384.
async function makeKeySet(prefix) {
  const [rsa, ec, ed] = await Promise.all([
    makeKey('rsa', `${prefix}-rsa`),
    makeKey('ec', `${prefix}-p256`, 'ES256'),
    makeKey('ed25519', `${prefix}-ed25519`, 'EdDSA'),
  ]);
  return { rsa, ec, ed };
}

function secret() {
  return crypto.randomBytes(24).toString('base64url');
}

// The account's password, fresh at each start. It holds characters that every encoding changes
// (space, "&", "=", "+", "%", a quote and a non-ASCII letter), so a test that searches for it in
// any of its encoded forms finds it wherever it went.
const PASSWORD = `pw ${crypto.randomBytes(9).toString('base64url')} &=+%"\u00e9`;

function page(title, body, head = '') {
  // No external styles or fonts: nothing a browser renders here may leave 127.0.0.1.
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>${title}</title>${head}</head>
<body>${body}</body></html>`;
}

// The login page's style sheet, from the provider itself: a subresource of the sign-in that the
// browser always fetches before the page's script runs.
const LOGIN_CSS = 'body { font: 16px sans-serif; margin: 2em; }\n';

function htmlEscape(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// Keys are made on the thread pool while the provider's modules load: that halves the start-up.
const keySets = Promise.all([makeKeySet('op'), makeKeySet('client'), makeKeySet('assertion')]);
const [{ default: Provider, errors }, { default: MemoryAdapter }, { createLocalJWKSet, jwtVerify }] = await Promise.all([
  import('oidc-provider'),
  import('oidc-provider/lib/adapters/memory_adapter.js'),
  import('jose'),
]);
const [signing, clientKeys, bearerKeys] = await keySets;

// The server listens first, so that the issuer can name the port it got.
let handler = (req, res) => { res.statusCode = 503; res.end(); };
const server = http.createServer((req, res) => handler(req, res));
await new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(0, '127.0.0.1', resolve);
});
const { port } = server.address();
const issuer = `http://127.0.0.1:${port}`;

const codeFlow = {
  redirect_uris: [REDIRECT_URI, ...Object.values(REDIRECT_URI_VARIANTS)],
  post_logout_redirect_uris: [POST_LOGOUT_REDIRECT_URI],
  response_types: ['code'],
};

// Client roles -> registration. Secrets are made here; the ready line reports them.
const clients = {
  basic: {
    client_id: 'kx-basic', client_secret: secret(), token_endpoint_auth_method: 'client_secret_basic',
    grant_types: ['authorization_code', 'refresh_token', 'client_credentials'], ...codeFlow,
  },
  post: {
    client_id: 'kx-post', client_secret: secret(), token_endpoint_auth_method: 'client_secret_post',
    grant_types: ['authorization_code', 'refresh_token', 'client_credentials'], ...codeFlow,
  },
  private_key_jwt: {
    client_id: 'kx-private-key-jwt', token_endpoint_auth_method: 'private_key_jwt',
    jwks: { keys: [clientKeys.rsa.publicJwk, clientKeys.ec.publicJwk, clientKeys.ed.publicJwk] },
    grant_types: ['authorization_code', 'refresh_token', 'client_credentials'], ...codeFlow,
  },
  public: {
    client_id: 'kx-public', token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'], ...codeFlow,
  },
  // A code-flow client that may not use refresh tokens, so it never gets one.
  no_refresh: {
    client_id: 'kx-no-refresh', client_secret: secret(), token_endpoint_auth_method: 'client_secret_basic',
    grant_types: ['authorization_code'], ...codeFlow,
  },
  jwt_bearer: {
    client_id: 'kx-jwt-bearer', client_secret: secret(), token_endpoint_auth_method: 'client_secret_basic',
    grant_types: [JWT_BEARER], response_types: [], redirect_uris: [],
  },
};
// One code-flow client per ID token signing alg.
for (const alg of ['RS256', 'PS256', 'PS384', 'ES256', 'EdDSA']) {
  clients[`id_token_${alg}`] = {
    client_id: `kx-id-token-${alg.toLowerCase()}`, client_secret: secret(),
    token_endpoint_auth_method: 'client_secret_basic', id_token_signed_response_alg: alg,
    grant_types: ['authorization_code', 'refresh_token'], ...codeFlow,
  };
}

async function findAccount(ctx, sub) {
  if (sub !== ACCOUNT.sub) return undefined;
  return {
    accountId: sub,
    async claims() { return { ...ACCOUNT }; },
  };
}

// The logout confirmation submits itself with "yes", as a user agreeing would.
async function logoutSource(ctx, form) {
  const yes = form.replace('</form>', '<input type="hidden" name="logout" value="yes"/></form>');
  ctx.body = page('Sign out', `${yes}
<script>document.getElementById('op.logoutForm').submit()</script>`);
}

// The login page: the script types the account's name and password as a user would, then submits
// the form itself, so that the password crosses the browser's wire like a typed one.
function loginPage(uid, mode) {
  const enctype = mode === 'multipart' ? ' enctype="multipart/form-data"' : '';
  // Inside a script element "</" would end it early: JSON with "<" escaped stays a plain string.
  const literal = (value) => JSON.stringify(value).replace(/</g, '\\u003c');
  return page('Sign in', `<form id="login" method="post" action="/interaction/${htmlEscape(uid)}/login"${enctype}>
<label>Username <input name="username" autocomplete="username"></label>
<label>Password <input type="password" name="password" autocomplete="current-password"></label>
<button type="submit">Sign in</button>
</form>
<script>
const form = document.getElementById('login');
form.elements.username.value = ${literal(ACCOUNT.sub)};
form.elements.password.value = ${literal(PASSWORD)};
${mode === 'json' ? `fetch(form.action, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ username: form.elements.username.value,
                         credentials: { currentPassword: form.elements.password.value } }),
}).then((r) => r.json()).then((answer) => { location.href = answer.location; });` : 'form.submit();'}
</script>`, '<link rel="stylesheet" href="/login.css">');
}

async function postLogoutSuccessSource(ctx) {
  ctx.body = page('Signed out', '<p>Signed out.</p>');
}

async function renderError(ctx, out) {
  ctx.type = 'html';
  ctx.body = page('Error', Object.entries(out)
    .map(([k, v]) => `<p><b>${htmlEscape(k)}</b>: ${htmlEscape(v)}</p>`).join(''));
}

const provider = new Provider(issuer, {
  clients: Object.values(clients),
  jwks: { keys: [signing.rsa.privateJwk, signing.ec.privateJwk, signing.ed.privateJwk] },
  enabledJWA: {
    idTokenSigningAlgValues: ['RS256', 'PS256', 'PS384', 'ES256', 'EdDSA'],
    clientAuthSigningAlgValues: ['RS256', 'PS256', 'PS384', 'ES256', 'EdDSA'],
  },
  cookies: { keys: [secret()] },
  // Memory only; a subclass of its own, so that oidc-provider does not warn about its default.
  adapter: class extends MemoryAdapter {},
  ttl: {
    AccessToken: 3600,
    AuthorizationCode: 60,
    ClientCredentials: 600,
    IdToken: 3600,
    RefreshToken: 86400,
    Interaction: 3600,
    Session: 86400,
    Grant: 86400,
  },
  scopes: ['openid', 'offline_access'],
  claims: {
    openid: ['sub'],
    profile: ['name'],
    email: ['email'],
  },
  features: {
    devInteractions: { enabled: false },
    clientCredentials: { enabled: true },
    userinfo: { enabled: true },
    rpInitiatedLogout: { enabled: true, logoutSource, postLogoutSuccessSource },
  },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  extraParams: ['kx_login'],
  findAccount,
  renderError,
  // Every code flow of a client allowed the refresh_token grant gets a refresh token, whether or
  // not offline_access was asked for (oidc-provider drops offline_access without prompt=consent).
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  // PKCE is required of public clients only, so confidential clients can run the code flow without.
  pkce: { required: (ctx, client) => client.clientAuthMethod === 'none' },
  clientBasedCORS: () => false,
});

// JWT-bearer grant: the assertion must be signed by one of the fixture's assertion keys, issued by
// the calling client, addressed to this provider, and unexpired. Its subject is the test account
// (the token then acts for the user) or the client itself.
const assertionKeys = createLocalJWKSet({
  keys: [bearerKeys.rsa.publicJwk, bearerKeys.ec.publicJwk, bearerKeys.ed.publicJwk],
});

async function jwtBearerGrant(ctx, next) {
  const { client, params } = ctx.oidc;
  if (!params.assertion) throw new errors.InvalidRequest('missing required parameter \'assertion\'');
  let payload;
  try {
    ({ payload } = await jwtVerify(params.assertion, assertionKeys, {
      algorithms: ['RS256', 'PS256', 'PS384', 'ES256', 'EdDSA'],
      issuer: client.clientId,
      audience: [issuer, `${issuer}/token`],
      requiredClaims: ['exp', 'sub'],
    }));
  } catch (err) {
    throw new errors.InvalidGrant(`invalid assertion: ${err.message}`);
  }
  if (payload.sub !== ACCOUNT.sub && payload.sub !== client.clientId) {
    throw new errors.InvalidGrant('invalid assertion: unknown subject');
  }
  const known = new Set(['openid', 'profile', 'email']);
  const scopes = params.scope ? [...new Set(params.scope.split(' '))] : [];
  const unknown = scopes.find((s) => !known.has(s));
  if (unknown) throw new errors.InvalidScope('requested scope is not allowed', unknown);
  const scope = scopes.join(' ') || undefined;

  let token;
  if (payload.sub === ACCOUNT.sub) {
    const grant = new provider.Grant({ accountId: ACCOUNT.sub, clientId: client.clientId });
    if (scope) grant.addOIDCScope(scope);
    const grantId = await grant.save();
    token = new provider.AccessToken({
      accountId: ACCOUNT.sub, client, grantId, scope, gty: JWT_BEARER,
    });
  } else {
    token = new provider.ClientCredentials({ client, scope });
  }
  const value = await token.save();
  ctx.body = {
    access_token: value,
    expires_in: token.expiration,
    token_type: token.tokenType,
    scope,
  };
  await next();
}
provider.registerGrantType(JWT_BEARER, jwtBearerGrant, ['assertion', 'scope']);

function send(res, status, type, body) {
  res.statusCode = status;
  res.setHeader('content-type', type);
  res.setHeader('cache-control', 'no-store');
  res.end(body);
}

const MAX_FORM_BYTES = 64 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_FORM_BYTES) {
        reject(new Error('the form is too large'));
        req.destroy();
      } else {
        chunks.push(chunk);
      }
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The fields of a multipart/form-data body (files are not expected and read as text).
function parseMultipart(body, boundary) {
  const fields = {};
  const text = body.toString('utf8');
  for (const part of text.split(`--${boundary}`).slice(1)) {
    if (part.startsWith('--')) break;
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) continue;
    const headers = part.slice(0, split);
    const name = /content-disposition:[^\r\n]*;\s*name="([^"]*)"/i.exec(headers);
    if (name) fields[name[1]] = part.slice(split + 4).replace(/\r\n$/, '');
  }
  return fields;
}

// The fields of a posted login form, urlencoded, multipart or JSON.
async function readForm(req) {
  const body = await readBody(req);
  const type = req.headers['content-type'] || '';
  if (/^application\/json/i.test(type)) {
    const posted = JSON.parse(body.toString('utf8'));
    return { encoding: 'json', fields: { username: posted.username, password: posted.credentials?.currentPassword } };
  }
  const boundary = /^multipart\/form-data;.*boundary=(?:"([^"]+)"|([^;]+))/i.exec(type);
  if (boundary) return { encoding: 'multipart', fields: parseMultipart(body, boundary[1] || boundary[2]) };
  return { encoding: 'form', fields: Object.fromEntries(new URLSearchParams(body.toString('utf8'))) };
}

// Logs the fixed account in and grants what the client asked for; the browser is sent on, or, for a
// JSON login, told where to go.
async function finishLogin(req, res, details, json = false) {
  const { prompt, params } = details;
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: ACCOUNT.sub, clientId: params.client_id });
  if (params.scope) grant.addOIDCScope(params.scope);
  if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
  if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(prompt.details.missingResourceScopes || {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  const grantId = await grant.save();
  const result = { login: { accountId: ACCOUNT.sub }, consent: { grantId } };
  if (json) {
    const location = await provider.interactionResult(req, res, result, { mergeWithLastSubmission: false });
    send(res, 200, 'application/json', JSON.stringify({ location }));
    return;
  }
  await provider.interactionFinished(req, res, result, { mergeWithLastSubmission: false });
}

// GET /interaction/UID: the login page, or, in the auto mode, the account logged in at once.
async function interaction(req, res) {
  try {
    const details = await provider.interactionDetails(req, res);
    const mode = details.params.kx_login || DEFAULT_LOGIN;
    if (!LOGIN_MODES.includes(mode)) throw new Error(`unknown login mode ${mode}`);
    if (mode === 'auto') {
      await finishLogin(req, res, details);
    } else {
      send(res, 200, 'text/html; charset=utf-8', loginPage(details.uid, mode));
    }
  } catch (err) {
    send(res, 400, 'text/plain; charset=utf-8', `interaction failed: ${err.message}`);
  }
}

// POST /interaction/UID/login: the login form, in either encoding. A wrong name or password gets a
// page that says so and submits nothing, so a browser cannot loop on it.
async function login(req, res) {
  try {
    const details = await provider.interactionDetails(req, res);
    const { encoding, fields } = await readForm(req);
    if (fields.username !== ACCOUNT.sub || fields.password !== PASSWORD) {
      send(res, 401, 'text/html; charset=utf-8', page('Sign-in failed', '<p>Wrong username or password.</p>'));
      return;
    }
    await finishLogin(req, res, details, encoding === 'json');
  } catch (err) {
    send(res, 400, 'text/plain; charset=utf-8', `interaction failed: ${err.message}`);
  }
}

const callback = provider.callback();
handler = (req, res) => {
  const path = req.url.split('?')[0];
  if (req.method === 'GET' && path === '/login.css') {
    send(res, 200, 'text/css; charset=utf-8', LOGIN_CSS);
  } else if (req.method === 'GET' && /^\/interaction\/[^/]+$/.test(path)) {
    interaction(req, res);
  } else if (req.method === 'POST' && /^\/interaction\/[^/]+\/login$/.test(path)) {
    login(req, res);
  } else {
    callback(req, res);
  }
};

// oidc-provider reports errors through events; server errors always go to the test's log, the
// details behind error answers (which say only "grant request is invalid" and the like) with
// KX_PROVIDER_DEBUG=1.
provider.on('server_error', (ctx, err) => process.stderr.write(`provider server_error: ${err.stack}\n`));
if (process.env.KX_PROVIDER_DEBUG) {
  for (const event of ['grant.error', 'authorization.error', 'userinfo.error', 'end_session.error',
    'introspection.error', 'revocation.error', 'jwks.error', 'discovery.error']) {
    provider.on(event, (ctx, err) => {
      process.stderr.write(`provider ${event}: ${err.error} (${err.error_description}) ${err.error_detail || ''}\n`);
    });
  }
}

const describe = (role) => {
  const c = clients[role];
  const out = {
    client_id: c.client_id,
    token_endpoint_auth_method: c.token_endpoint_auth_method,
    grant_types: c.grant_types,
  };
  if (c.client_secret) out.client_secret = c.client_secret;
  if (c.redirect_uris.length) {
    out.redirect_uri = c.redirect_uris[0];
    out.post_logout_redirect_uri = c.post_logout_redirect_uris[0];
  }
  if (c.id_token_signed_response_alg) out.id_token_signed_response_alg = c.id_token_signed_response_alg;
  return out;
};

const keyInfo = ({ rsa, ec, ed }) => ({
  RS256: { kid: rsa.kid, private_key_pem: rsa.pem },
  ES256: { kid: ec.kid, private_key_pem: ec.pem },
  EdDSA: { kid: ed.kid, private_key_pem: ed.pem },
});

const clientsOut = Object.fromEntries(Object.keys(clients).map((role) => [role, describe(role)]));
clientsOut.private_key_jwt.keys = keyInfo(clientKeys);

const ready = {
  issuer,
  port,
  discovery_url: `${issuer}/.well-known/openid-configuration`,
  endpoints: {
    authorization: `${issuer}/auth`,
    token: `${issuer}/token`,
    userinfo: `${issuer}/me`,
    jwks: `${issuer}/jwks`,
    end_session: `${issuer}/session/end`,
  },
  account: { ...ACCOUNT, password: PASSWORD },
  redirect_uri_variants: REDIRECT_URI_VARIANTS,
  login: DEFAULT_LOGIN,
  // The kid of the provider's signing key for each ID token alg.
  id_token_kids: {
    RS256: signing.rsa.kid, PS256: signing.rsa.kid, PS384: signing.rsa.kid,
    ES256: signing.ec.kid, EdDSA: signing.ed.kid,
  },
  clients: clientsOut,
  jwt_bearer: {
    grant_type: JWT_BEARER,
    client: 'jwt_bearer',
    issuer: clients.jwt_bearer.client_id,
    audiences: [issuer, `${issuer}/token`],
    subjects: [ACCOUNT.sub, clients.jwt_bearer.client_id],
    keys: keyInfo(bearerKeys),
  },
};
process.stdout.write(`${JSON.stringify(ready)}\n`);

function stop() {
  server.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A test binary that dies without stopping us must not leave us behind.
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) stop(); }, 500).unref();
