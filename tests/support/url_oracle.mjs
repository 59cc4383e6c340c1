// Reference answers from Node's own URL and URLSearchParams, for comparison with our parser.
// stdin: {"urls": [text], "with_pairs": [{"url": text, "pairs": [[name, value]]}], "queries": [text]}
// stdout: {"urls": [null | pieces], "with_pairs": [null | text], "queries": [[[name, value]]]}
// null marks a URL that Node refuses.

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const input = JSON.parse(Buffer.concat(chunks).toString('utf8'));

const parse = (text) => {
  try {
    return new URL(text);
  } catch {
    return null;
  }
};

const urls = (input.urls ?? []).map((text) => {
  const u = parse(text);
  if (!u) return null;
  return {
    href: u.href,
    protocol: u.protocol,
    username: u.username,
    password: u.password,
    hostname: u.hostname,
    port: u.port,
    pathname: u.pathname,
    search: u.search,
    hash: u.hash,
  };
});

// The pieces of href around its query and fragment. In a serialised URL the first "#" always
// starts the fragment and the first "?" before it the query: both are escaped everywhere else.
const withPairs = (input.with_pairs ?? []).map(({ url, pairs }) => {
  const u = parse(url);
  if (!u) return null;
  if (pairs.length === 0) return u.href;
  let rest = u.href;
  let fragment = null;
  const hash = rest.indexOf('#');
  if (hash >= 0) {
    fragment = rest.slice(hash + 1);
    rest = rest.slice(0, hash);
  }
  let query = null;
  const question = rest.indexOf('?');
  if (question >= 0) {
    query = rest.slice(question + 1);
    rest = rest.slice(0, question);
  }
  const encoded = new URLSearchParams(pairs).toString();
  const joined = query ? `${query}&${encoded}` : encoded;
  return `${rest}?${joined}${fragment === null ? '' : `#${fragment}`}`;
});

// URLSearchParams drops one leading "?", so give it one to keep the text's own.
const queries = (input.queries ?? []).map((q) => [...new URLSearchParams(`?${q}`)]);

process.stdout.write(JSON.stringify({ urls, with_pairs: withPairs, queries }));
