// Pages for the browser step's tests, on 127.0.0.1 at a free port. Prints one JSON line once it
// listens: {"port": N}. Routes:
//   /hang           never answers (the page stays loading)
//   /many?n=N       a page whose script fetches /tiny N times, six at a time, then goes to the
//                   redirect_uri of its own query with a code and the state of its query
//   /tiny?i=K       a small answer
//   /stay           a page that loads and stays
//   /seen?what=W    how many /hang, /stay or /tiny requests came so far, as text
// Stops on SIGTERM, SIGINT, or when its parent process goes away.
import http from 'node:http';

console.log = console.info = console.error;

const hanging = [];
const seen = { hang: 0, stay: 0, tiny: 0 };

function manyPage(n) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Many</title></head><body><script>
const q = new URLSearchParams(location.search);
const n = ${n};
let next = 0;
async function worker() {
  while (next < n) {
    const i = next++;
    await fetch('/tiny?i=' + i, { cache: 'no-store' }).then((r) => r.text()).catch(() => {});
  }
}
Promise.all([0, 1, 2, 3, 4, 5].map(worker)).then(() => {
  location.href = q.get('redirect_uri') + '?code=many&state=' + encodeURIComponent(q.get('state') || '');
});
</script></body></html>`;
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/hang') {
    seen.hang += 1;
    hanging.push(res);
    return;
  }
  if (url.pathname === '/stay') {
    seen.stay += 1;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Stay</title></head><body>Nothing here sends you on.</body></html>');
    return;
  }
  if (url.pathname === '/seen') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(String(seen[url.searchParams.get('what')] ?? 0));
    return;
  }
  if (url.pathname === '/many') {
    const n = Math.max(0, Math.min(100000, Number(url.searchParams.get('n') || '0')));
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(manyPage(n));
    return;
  }
  if (url.pathname === '/tiny') {
    seen.tiny += 1;
    res.writeHead(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
    res.end('ok');
    return;
  }
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('no such page');
});
server.keepAliveTimeout = 60000;

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});

function stop() {
  for (const res of hanging) res.destroy();
  server.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) stop(); }, 500).unref();
