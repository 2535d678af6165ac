#!/usr/bin/env node
// Writes the editor's page files into a folder, exactly as they are served from
// the archive: every file copied as it is, except velto-compat.js, which gets the
// two published polyfills from node_modules joined in at its marker line, and
// velto-dialog-base.css, which gets the dialog polyfill's style sheet.
//
//   node editor/pages/build.mjs OUTDIR
//
// Needs only node and the installed node_modules (npm ci); no network.

import { createRequire } from 'node:module';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

// Archive entries in archive order; names are relative to this folder.
export const entries = Object.freeze([
  'shared/reverb.css',
  'app.js',
  'eq.css',
  'index.html',
  'velto-compat.css',
  'velto-compat.js',
  'velto-dialog-base.css',
]);

export const polyfillMarker = '/* @published-polyfills */';
export const dialogBaseMarker = '/* @published-dialog-base */';
const dialogBaseFile = 'dialog-polyfill/dist/dialog-polyfill.css';

const polyfills = [
  { name: 'dialog-polyfill', file: 'dialog-polyfill/dist/dialog-polyfill.js' },
  { name: 'resize-observer-polyfill', file: 'resize-observer-polyfill/dist/ResizeObserver.js' },
];

function packageRoot(name) {
  return path.dirname(require.resolve(`${name}/package.json`));
}

async function licenceComment(name) {
  const root = packageRoot(name);
  const manifest = JSON.parse(await readFile(path.join(root, 'package.json'), 'utf8'));
  let licence = '';
  try {
    licence = await readFile(path.join(root, 'LICENSE'), 'utf8');
  } catch {
    licence = `Licence: ${manifest.license}`;
  }
  const body = licence.replace(/\*\//g, '* /').trimEnd();
  return `/*! ${manifest.name} ${manifest.version}\n${body}\n*/\n`;
}

// Each published file is an UMD bundle that registers itself on `this`; it runs
// inside a plain (non-strict) function called with the holder object as `this`,
// so nothing reaches the page's globals until the layer decides to install it.
async function polyfillBlock(holderName) {
  let block = '';
  for (const { name, file } of polyfills) {
    const code = await readFile(require.resolve(file), 'utf8');
    block += await licenceComment(name);
    block += `(function () {\n${code.trimEnd()}\n}).call(${holderName});\n`;
  }
  return block;
}

export async function buildCompat(source) {
  const lines = source.split('\n');
  const index = lines.findIndex((line) => line.includes(polyfillMarker));
  if (index < 0) throw new Error(`velto-compat.js has no line with ${polyfillMarker}`);
  const holder = /var\s+([A-Za-z_$][\w$]*)\s*=\s*\{\s*\}\s*;/.exec(lines[index]);
  if (!holder) throw new Error('the polyfill marker line must declare its holder object');
  const block = await polyfillBlock(holder[1]);
  lines.splice(index + 1, 0, block.trimEnd());
  return lines.join('\n');
}

export async function buildDialogBase(source) {
  if (!source.includes(dialogBaseMarker)) throw new Error(`velto-dialog-base.css has no ${dialogBaseMarker}`);
  const published = (await readFile(require.resolve(dialogBaseFile), 'utf8')).trimEnd();
  const block = `${await licenceComment('dialog-polyfill')}${published}\n`;
  return source.replace(dialogBaseMarker, () => block);
}

export async function build(outDir) {
  for (const entry of entries) {
    const from = path.join(here, ...entry.split('/'));
    const to = path.join(outDir, ...entry.split('/'));
    await mkdir(path.dirname(to), { recursive: true });
    if (entry === 'velto-compat.js') {
      await writeFile(to, await buildCompat(await readFile(from, 'utf8')));
    } else if (entry === 'velto-dialog-base.css') {
      await writeFile(to, await buildDialogBase(await readFile(from, 'utf8')));
    } else {
      await writeFile(to, await readFile(from));
    }
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2];
  if (!outDir) {
    console.error('usage: node editor/pages/build.mjs OUTDIR');
    process.exit(2);
  }
  build(path.resolve(outDir)).catch((error) => {
    console.error(`page build failed: ${error.message}`);
    process.exit(1);
  });
}
