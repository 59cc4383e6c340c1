// Verifies a compact JWS against a JWK set with jose, independently of Kestrelix's own code.
// stdin: {"jwt": "...", "jwks": {"keys": [...]}, "algorithms": ["RS256", ...] (optional)}
// stdout: {"header": {...}, "payload": {...}} when the signature holds; otherwise exit 1 with the
// reason on stderr. No claim is checked: that is the caller's business.
import { createLocalJWKSet, compactVerify } from 'jose';

let input = '';
for await (const chunk of process.stdin) input += chunk;
try {
  const { jwt, jwks, algorithms } = JSON.parse(input);
  const { payload, protectedHeader } = await compactVerify(jwt, createLocalJWKSet(jwks), algorithms ? { algorithms } : {});
  process.stdout.write(`${JSON.stringify({ header: protectedHeader, payload: JSON.parse(Buffer.from(payload).toString('utf8')) })}\n`);
} catch (err) {
  process.stderr.write(`${err.code || err.name}: ${err.message}\n`);
  process.exit(1);
}
