import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { REPO } from './lib/server.mjs';

const read = (name) => readFileSync(path.join(REPO, 'dist', name), 'utf8');

// The shell serves these bytes as they are; an editor's line-end or encoding
// change would otherwise go unnoticed.
test('index.html is the bare French page, CRLF throughout', () => {
  const lines = [
    '<!doctype html>',
    '<html lang="fr">',
    '  <head>',
    '    <meta charset="utf-8" />',
    '    <title>MIRVA</title>',
    '  </head>',
    '  <body></body>',
    '</html>',
  ];
  const bytes = readFileSync(path.join(REPO, 'dist/index.html'));
  assert.equal(bytes.toString('utf8'), lines.map((l) => l + '\r\n').join(''));
});

test('journal.html: CRLF line ends, final CRLF, self-contained', () => {
  const text = read('journal.html');
  assert.ok(text.endsWith('</html>\r\n'));
  assert.ok(!/[^\r]\n/.test(text), 'a line ends without CR');
  assert.ok(!/\r(?!\n)/.test(text), 'a lone CR');
  assert.match(text, /^<!doctype html>\r\n<html lang="fr">\r\n/);
  assert.match(text, /<meta charset="utf-8" \/>/);
  assert.doesNotMatch(text, /\b(src|href)\s*=|@import|url\(/, 'an external resource');
  assert.ok(Buffer.byteLength(text) < 5120, 'the page has grown past 5 KB');
});

test('error.html: CRLF line ends, no script, nothing it may load, both blanks to fill', () => {
  const text = read('error.html');
  assert.ok(text.endsWith('</html>\r\n'));
  assert.ok(!/[^\r]\n/.test(text), 'a line ends without CR');
  assert.match(text, /^<!doctype html>\r\n<html lang="fr">\r\n/);
  assert.doesNotMatch(text, /<script|\bsrc\s*=|@import|url\(/i);
  assert.match(text, /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'" \/>/);
  // The address twice (text and link), the reason once; nothing else to fill.
  assert.deepEqual(text.match(/\{\{[a-z]+\}\}/g).sort(), ['{{adresse}}', '{{adresse}}', '{{raison}}']);
  assert.match(text, /<a id="reessayer" href="\{\{adresse\}\}">Réessayer<\/a>/);
});
