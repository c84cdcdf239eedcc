import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
};

// URL prefix -> folder. Longest prefix first.
const MOUNTS = [
  ['/dist/', path.join(REPO, 'dist')],
  ['/', path.join(REPO, 'tests/fixtures/site')],
];

async function lookup(pathname) {
  for (const [prefix, root] of MOUNTS) {
    if (!pathname.startsWith(prefix)) continue;
    const file = path.resolve(root, '.' + decodeURIComponent(pathname.slice(prefix.length - 1)));
    if (!file.startsWith(root + path.sep)) return null;
    try {
      return { body: await readFile(file), type: TYPES[path.extname(file)] || 'application/octet-stream' };
    } catch {
      return null;
    }
  }
  return null;
}

// Serves the fixture site on an ephemeral loopback port; anything absent is a
// 404 HTML document, which the tests also navigate to on purpose.
export async function startServer() {
  const server = http.createServer(async (req, res) => {
    const { pathname } = new URL(req.url, 'http://localhost');
    if (pathname === '/favicon.ico') {
      // Chromium's own favicon request shows up in the page's resource
      // timing; a 404 there would be reported as the page's.
      res.writeHead(204, { 'cache-control': 'no-store' });
      res.end();
      return;
    }
    const found = await lookup(pathname);
    if (found) {
      res.writeHead(200, { 'content-type': found.type, 'cache-control': 'no-store' });
      res.end(found.body);
    } else {
      res.writeHead(404, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.end('<!doctype html><title>Introuvable</title><p>Introuvable</p>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

// A loopback port nobody listens on: bound, then released.
export async function closedPort() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
