import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// The system's interpreter when there is one: version-manager shims are slow to start.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// Serves the fixture site (the shared tests/support/site_server.py) on a
// loopback port it picks itself, with the shell's own pages under /dist/.
// Anything absent is a 404 HTML document, which the tests also navigate to on
// purpose; the browser's favicon request gets an empty answer, so it never
// shows up in a page's resource timing as the page's own 404.
export async function startServer() {
  const child = spawn(
    PYTHON,
    [
      path.join(REPO, 'tests/support/site_server.py'),
      '--root', path.join(REPO, 'tests/fixtures/site'),
      '--mount', `/dist/=${path.join(REPO, 'dist')}`,
      // Ends with this process even if it is killed: its standard input closes.
      '--lifeline',
    ],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      lines.close();
      const match = /^PORT (\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
      else reject(new Error(`the fixture server said: ${line}`));
    });
    child.once('error', reject);
    exited.then((code) => reject(new Error(`the fixture server ended before it listened (${code})`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    close: async () => {
      child.stdin.end();
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// A loopback port nobody listens on: bound, then released.
export async function closedPort() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
