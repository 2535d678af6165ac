// The document's head and the order in which the page's files load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const html = readFileSync(path.join(here, '..', '..', 'editor', 'pages', 'index.html'), 'utf8');
const head = html.slice(html.indexOf('<head>') + 6, html.indexOf('</head>'));

test('the head loads the compatibility script first, then the styles, in order', () => {
  const tags = [...head.matchAll(/<(script|link|meta|title)\b([^>]*)>/g)].map(([, tag, attributes]) => {
    const attribute = (name) => (new RegExp(`\\b${name}="([^"]*)"`).exec(attributes) ?? [])[1];
    if (tag === 'script') return `script ${attribute('src')}${/\b(defer|async)\b/.test(attributes) ? ' deferred' : ''}`;
    if (tag === 'link') return `${attribute('rel')} ${attribute('href')}`;
    if (tag === 'title') return 'title';
    if (/charset=/i.test(attributes)) return `charset ${/charset="([^"]*)"/i.exec(attributes)[1]}`;
    return `${attribute('name') ?? attribute('http-equiv')} ${attribute('content')}`;
  });
  assert.deepEqual(tags, [
    'script velto-compat.js',
    'stylesheet velto-dialog-base.css',
    'charset UTF-8',
    'viewport width=device-width, initial-scale=1',
    "Content-Security-Policy default-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self'; img-src 'self' data:",
    'title',
    'stylesheet shared/reverb.css',
    'stylesheet eq.css',
    'stylesheet velto-compat.css',
  ]);
  assert.match(head, /<title>Velto EQ<\/title>/);
});

test('the root starts in English and the light theme; the page script runs deferred, last', () => {
  assert.match(html, /<html lang="en" data-theme="light">/);
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map(([tag]) => tag);
  assert.deepEqual(scripts, ['<script src="velto-compat.js">', '<script src="app.js" defer>']);
  assert.ok(/<script src="app.js" defer><\/script>\s*<\/body>/.test(html));
  assert.ok(!/\son[a-z]+=/.test(html), 'no inline handlers (the content policy refuses them)');
  assert.ok(!/<style\b/.test(html) && !/<script>/.test(html), 'no inline scripts');
});
