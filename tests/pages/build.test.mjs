// The page build: the seven archive entries, with the published polyfills
// joined in from node_modules and nothing of theirs in the committed sources.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildCompat, buildDialogBase, entries } from '../../editor/pages/build.mjs';
import { buildPages } from './helpers/build.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const sources = path.join(here, '..', '..', 'editor', 'pages');
let built = null;

before(async () => {
  built = await buildPages();
});
after(async () => {
  await built?.remove();
});

const read = (root, name) => readFile(path.join(root, ...name.split('/')), 'utf8');

test('the build writes exactly the seven entries', async () => {
  assert.deepEqual([...entries], [
    'shared/reverb.css',
    'app.js',
    'eq.css',
    'index.html',
    'velto-compat.css',
    'velto-compat.js',
    'velto-dialog-base.css',
  ]);
  const top = (await readdir(built.dir)).sort();
  assert.deepEqual(top, ['app.js', 'eq.css', 'index.html', 'shared', 'velto-compat.css', 'velto-compat.js', 'velto-dialog-base.css']);
  assert.deepEqual(await readdir(path.join(built.dir, 'shared')), ['reverb.css']);
});

test('pages without published code are copied unchanged', async () => {
  for (const name of ['shared/reverb.css', 'app.js', 'eq.css', 'index.html', 'velto-compat.css']) {
    assert.equal(await read(built.dir, name), await read(sources, name), name);
  }
});

test('the published polyfills are joined in at build time and never kept in the sources', async () => {
  const dialogCode = (await readFile(require.resolve('dialog-polyfill/dist/dialog-polyfill.js'), 'utf8')).trimEnd();
  const observerCode = (await readFile(require.resolve('resize-observer-polyfill/dist/ResizeObserver.js'), 'utf8')).trimEnd();
  const dialogCss = (await readFile(require.resolve('dialog-polyfill/dist/dialog-polyfill.css'), 'utf8')).trimEnd();
  const compat = await read(built.dir, 'velto-compat.js');
  const base = await read(built.dir, 'velto-dialog-base.css');
  assert.ok(compat.includes(dialogCode));
  assert.ok(compat.includes(observerCode));
  assert.match(compat, /\/\*! dialog-polyfill 0\.5\.6\n/);
  assert.match(compat, /\/\*! resize-observer-polyfill 1\.5\.1\n/);
  assert.ok(base.includes(dialogCss));
  assert.match(base, /\/\*! dialog-polyfill 0\.5\.6\n/);
  const sourceCompat = await read(sources, 'velto-compat.js');
  const sourceBase = await read(sources, 'velto-dialog-base.css');
  assert.ok(!sourceCompat.includes('registerDialog = function') && !sourceCompat.includes('ResizeObserverSPI'));
  assert.ok(!sourceBase.includes('._dialog_overlay'));
});

test('a source without its marker fails the build', async () => {
  await assert.rejects(buildCompat('(function () {})();'), /marker|@published-polyfills/);
  await assert.rejects(buildDialogBase('dialog {}'), /@published-dialog-base/);
});
