// A second, independent JOSE implementation for differential tests, built on Node's own crypto.
// Reads one JSON request on stdin and prints one JSON answer on stdout.
//
// {"mode": "make", "algs": [...], "claims": {...}, "count": {"ES256": 300, ...}}
//   For each alg: a fresh key pair, its public JWK, its private key as PKCS#8, PKCS#1 or SEC1 and
//   encrypted PEM, and `count` tokens (default 1) signed by Node.
// {"mode": "verify", "items": [{"alg", "jwk", "token"}, ...]}
//   For each item: whether Node accepts the signature, and the decoded header and claims.
import crypto from "node:crypto";

const hashOf = {
  RS256: "sha256", RS384: "sha384", RS512: "sha512",
  PS256: "sha256", PS384: "sha384", PS512: "sha512",
  ES256: "sha256", ES384: "sha384", EdDSA: null,
};

function options(alg, key) {
  const o = { key };
  if (alg.startsWith("PS")) {
    o.padding = crypto.constants.RSA_PKCS1_PSS_PADDING;
    // Strict on verification: the salt must be exactly as long as the digest.
    o.saltLength = crypto.constants.RSA_PSS_SALTLEN_DIGEST;
  } else if (alg.startsWith("RS")) {
    o.padding = crypto.constants.RSA_PKCS1_PADDING;
  } else if (alg.startsWith("ES")) {
    o.dsaEncoding = "ieee-p1363";
  }
  return o;
}

function generate(alg) {
  if (alg.startsWith("RS") || alg.startsWith("PS"))
    return crypto.generateKeyPairSync("rsa", { modulusLength: alg.endsWith("384") ? 3072 : 2048 });
  if (alg === "ES256") return crypto.generateKeyPairSync("ec", { namedCurve: "P-256" });
  if (alg === "ES384") return crypto.generateKeyPairSync("ec", { namedCurve: "P-384" });
  if (alg === "EdDSA") return crypto.generateKeyPairSync("ed25519");
  throw new Error(`no key for ${alg}`);
}

const b64u = (buf) => Buffer.from(buf).toString("base64url");

function sign(alg, privateKey, header, claims) {
  const input = `${b64u(JSON.stringify(header))}.${b64u(JSON.stringify(claims))}`;
  const sig = crypto.sign(hashOf[alg], Buffer.from(input), options(alg, privateKey));
  return `${input}.${b64u(sig)}`;
}

function make(req) {
  const out = {};
  for (const alg of req.algs) {
    const { publicKey, privateKey } = generate(alg);
    const rsa = privateKey.asymmetricKeyType === "rsa";
    const ec = privateKey.asymmetricKeyType === "ec";
    const entry = {
      jwk: { ...publicKey.export({ format: "jwk" }), kid: `node-${alg}` },
      pkcs8: privateKey.export({ type: "pkcs8", format: "pem" }),
      pkcs8_encrypted: privateKey.export({ type: "pkcs8", format: "pem", cipher: "aes-256-cbc", passphrase: "pw" }),
      tokens: [],
    };
    if (rsa || ec) {
      const type = rsa ? "pkcs1" : "sec1";
      entry.traditional = privateKey.export({ type, format: "pem" });
      entry.traditional_encrypted = privateKey.export({ type, format: "pem", cipher: "aes-256-cbc", passphrase: "pw" });
    }
    const count = (req.count && req.count[alg]) || 1;
    for (let i = 0; i < count; i++)
      entry.tokens.push(sign(alg, privateKey, { alg, typ: "JWT", kid: entry.jwk.kid }, { ...req.claims, n: i }));
    out[alg] = entry;
  }
  return out;
}

function verify(req) {
  return req.items.map(({ alg, jwk, token }) => {
    const [h, c, s] = token.split(".");
    const key = crypto.createPublicKey({ key: jwk, format: "jwk" });
    const ok = crypto.verify(hashOf[alg], Buffer.from(`${h}.${c}`), options(alg, key), Buffer.from(s, "base64url"));
    return {
      ok,
      header: JSON.parse(Buffer.from(h, "base64url").toString("utf8")),
      claims_text: Buffer.from(c, "base64url").toString("utf8"),
    };
  });
}

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", () => {
  const req = JSON.parse(input);
  const answer = req.mode === "make" ? make(req) : verify(req);
  process.stdout.write(JSON.stringify(answer));
});
