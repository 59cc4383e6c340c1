// Local HTTP peers for the back-channel client's tests, all on 127.0.0.1. Prints one JSON line:
//   {"raw": port, "silent": port, "tls": port, "proxy": port, "closed": port}
// raw:    a hand-written HTTP/1.1 server, so the tests see the request exactly as it came over the
//         wire and can answer with bytes no ordinary server would write. Routes below.
// silent: accepts connections and never answers.
// tls:    HTTPS with a self-signed certificate made for this run with the openssl command.
// proxy:  a tunnelling proxy: answers CONNECT to 127.0.0.1 with 200, then relays bytes both ways.
// closed: a port where nothing listens.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

let requests = 0;  // every request the raw server read, /count itself excepted
let tunnels = 0;  // CONNECT requests the proxy answered
const bigWhole = [];  // the tags of /big?tag=T answers written to their end

function head(status, reason, lines) {
  return Buffer.from(`HTTP/1.1 ${status} ${reason}\r\n` + lines.map((l) => l + '\r\n').join('') + '\r\n', 'latin1');
}

function whole(status, reason, lines, body = Buffer.alloc(0)) {
  const b = Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1');
  return Buffer.concat([head(status, reason, [...lines, `Content-Length: ${b.length}`, 'Connection: close']), b]);
}

// The body pattern of /big and /exact: byte i is 'a' + i % 26.
function pattern(n, offset = 0) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = 97 + ((offset + i) % 26);
  return b;
}

function answer(sock, req) {
  const url = new URL(req.target, 'http://127.0.0.1');
  const route = url.pathname;
  const end = (buf) => sock.end(buf);
  switch (route) {
    case '/echo': {
      const json = Buffer.from(JSON.stringify({
        method: req.method,
        target: req.target,
        lines: req.lines,
        body_length: req.body.length,
        // Large bodies are only counted, so that the echo stays below the client's cap.
        body: req.body.length <= 65536 ? req.body.toString('latin1') : null,
      }));
      if (req.method === 'HEAD') {
        // No body may follow, so what was read goes back in header lines.
        end(head(200, 'OK', [
          `X-Echo-Body: ${req.body.toString('latin1')}`,
          'Content-Type: application/json', `Content-Length: ${json.length}`, 'Connection: close',
        ]));
      } else {
        end(whole(200, 'OK', ['Content-Type: application/json'], json));
      }
      return;
    }
    case '/count':
      end(whole(200, 'OK', ['Content-Type: application/json'], JSON.stringify({ requests, tunnels, big_whole: bigWhole })));
      return;
    case '/redirect':
      end(whole(302, 'Found', ['Location: /echo?from=redirect'], 'moved'));
      return;
    case '/empty-location':
      end(whole(302, 'Found', ['Location:'], ''));
      return;
    case '/teapot':
      end(whole(418, "I'm a teapot", ['Content-Type: text/plain'], 'short and stout'));
      return;
    case '/headers':
      end(whole(200, 'OK', [
        'Set-Cookie: a=1; Path=/',
        'X-MiXeD-Case: Value',
        'Set-Cookie: b=2',
        'X-Pad: \t  padded  value \t ',
        'X-Empty:',
        'X-Twice: one',
        'X-Twice: two',
      ], 'ok'));
      return;
    case '/folded':
      // An obsolete folded header line, and a trailer after a chunked body.
      end(Buffer.concat([
        head(200, 'OK', ['X-Folded: first', ' \t second', 'Transfer-Encoding: chunked', 'Trailer: X-Trailer', 'Connection: close']),
        Buffer.from('2\r\nok\r\n0\r\nX-Trailer: late\r\n\r\n'),
      ]));
      return;
    case '/odd-content-type':
      // One byte above 0x7E (latin-1 e-acute) in the value.
      end(whole(200, 'OK', ['Content-Type: text/plain; charset=caf\xE9'], 'ok'));
      return;
    case '/odd-location':
      // One byte above 0x7E in the Location value.
      end(whole(302, 'Found', ['Location: /caf\xE9'], ''));
      return;
    case '/utf8-at-cap':
      // A two-byte character whose first byte is the last one below the client's cap.
      end(whole(200, 'OK', ['Content-Type: text/plain; charset=utf-8'],
        Buffer.concat([Buffer.alloc(1048575, 'a'), Buffer.from('\u00e9tail', 'utf8')])));
      return;
    case '/binary':
      end(whole(200, 'OK', ['Content-Type: application/octet-stream'], Buffer.from([0xff, 0xfe, 0x00, 0xc3, 0x28, 0x41])));
      return;
    case '/continue':
      sock.write(head(100, 'Continue', ['X-Interim: yes']));
      setTimeout(() => end(whole(200, 'OK', ['X-Final: yes'], 'after continue')), 20);
      return;
    case '/exact':
      end(whole(200, 'OK', ['Content-Type: text/plain'], pattern(1048576)));
      return;
    case '/big': {
      // 2,000,000 bytes (or ?bytes=N) in chunks of 64 KiB, written as fast as the client takes them.
      const total = Number(url.searchParams.get('bytes') ?? 2000000);
      const size = 65536;
      sock.write(head(200, 'OK', ['Content-Type: text/plain', 'Transfer-Encoding: chunked', 'Connection: close']));
      let sent = 0;
      const more = () => {
        while (sent < total) {
          const n = Math.min(size, total - sent);
          const piece = Buffer.concat([Buffer.from(n.toString(16) + '\r\n'), pattern(n, sent), Buffer.from('\r\n')]);
          sent += n;
          if (!sock.write(piece)) {
            sock.once('drain', more);
            return;
          }
        }
        sock.end('0\r\n\r\n', () => {
          if (url.searchParams.has('tag')) bigWhole.push(url.searchParams.get('tag'));
        });
      };
      more();
      return;
    }
    case '/long-line': {
      // One line of the head ?bytes=N long with its line end (200,000 by default): a header line,
      // or with ?in=status the status line.
      const n = Number(url.searchParams.get('bytes') ?? 200000);
      if (url.searchParams.get('in') === 'status') {
        end(whole(200, 'K'.repeat(n - 'HTTP/1.1 200 \r\n'.length), [], 'ok'));
      } else {
        end(whole(200, 'OK', [`X-Long: ${'x'.repeat(n - 'X-Long: \r\n'.length)}`], 'ok'));
      }
      return;
    }
    case '/stall':
      // The head and 10 of 1000 promised bytes, then nothing.
      sock.write(Buffer.concat([head(200, 'OK', ['Content-Length: 1000']), pattern(10)]));
      return;
    case '/cut':
      // The head and 10 of 1000 promised bytes, then the connection is dropped.
      sock.write(Buffer.concat([head(200, 'OK', ['Content-Length: 1000']), pattern(10)]), () => sock.destroy());
      return;
    default:
      end(whole(404, 'Not Found', [], 'no route'));
  }
}

const sockets = new Set();
function track(sock) {
  sockets.add(sock);
  sock.on('close', () => sockets.delete(sock));
  sock.on('error', () => {});  // a client that stops reading early resets the connection
}

const raw = net.createServer((sock) => {
  track(sock);
  let buf = Buffer.alloc(0);
  let req = null;
  sock.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    if (!req) {
      const at = buf.indexOf('\r\n\r\n');
      if (at < 0) return;
      const text = buf.subarray(0, at).toString('latin1');
      buf = buf.subarray(at + 4);
      const [requestLine, ...lines] = text.split('\r\n');
      const [method, target] = requestLine.split(' ');
      let length = 0;
      for (const l of lines) {
        const m = /^content-length:\s*(\d+)\s*$/i.exec(l);
        if (m) length = Number(m[1]);
      }
      req = { method, target, lines, length, body: null };
    }
    if (req.body === null && buf.length >= req.length) {
      req.body = buf.subarray(0, req.length);
      if (new URL(req.target, 'http://127.0.0.1').pathname !== '/count') requests++;
      answer(sock, req);
    }
  });
});

const silent = net.createServer((sock) => track(sock));

// A self-signed certificate for 127.0.0.1, made fresh and thrown away once loaded.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-http-tls-'));
let tlsOptions;
try {
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  tlsOptions = { key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) };
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
const tls = https.createServer(tlsOptions, (req, res) => {
  res.end('should never be read');
});
tls.on('connection', track);

const proxy = net.createServer((sock) => {
  track(sock);
  let buf = Buffer.alloc(0);
  const onData = (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    const at = buf.indexOf('\r\n\r\n');
    if (at < 0) return;
    sock.off('data', onData);
    const m = /^CONNECT 127\.0\.0\.1:(\d+) HTTP\/1\.1\r\n/.exec(buf.toString('latin1'));
    if (!m) {
      sock.end(whole(405, 'Method Not Allowed', [], 'tunnels to 127.0.0.1 only'));
      return;
    }
    tunnels++;
    const rest = buf.subarray(at + 4);
    const upstream = net.connect(Number(m[1]), '127.0.0.1', () => {
      sock.write(head(200, 'Connection established', ['X-Proxy: yes']));
      if (rest.length) upstream.write(rest);
      sock.pipe(upstream);
      upstream.pipe(sock);
    });
    track(upstream);
    upstream.on('close', () => sock.destroy());
    sock.on('close', () => upstream.destroy());
  };
  sock.on('data', onData);
});

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

const closedServer = net.createServer();
const closed = await listen(closedServer);
await new Promise((resolve) => closedServer.close(resolve));

const ports = {
  raw: await listen(raw), silent: await listen(silent), tls: await listen(tls), proxy: await listen(proxy), closed,
};
process.stdout.write(JSON.stringify(ports) + '\n');

function stop() {
  for (const s of sockets) s.destroy();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
