// The design tokens of the shared style sheet: both themes define the same
// tokens, and every colour token's channel tokens agree with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pagesDir = path.join(here, '..', '..', 'editor', 'pages');
const css = readFileSync(path.join(pagesDir, 'shared', 'reverb.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

function block(selector) {
  const start = css.indexOf(`${selector} {`);
  assert.ok(start >= 0, `no rule for ${selector}`);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  const tokens = new Map();
  for (const declaration of body.split(';')) {
    const match = /^\s*(--[\w-]+)\s*:\s*(.+?)\s*$/s.exec(declaration);
    if (match) tokens.set(match[1], match[2]);
  }
  return tokens;
}

// [r, g, b, a] of a token value: a hex colour or a triple of channel numbers.
function channels(value) {
  const hex = /^#([0-9a-f]{3,8})$/i.exec(value);
  if (hex) {
    let digits = hex[1];
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('');
    const bytes = digits.match(/../g).map((pair) => parseInt(pair, 16));
    return [bytes[0], bytes[1], bytes[2], bytes.length > 3 ? bytes[3] / 255 : 1];
  }
  const triple = /^(\d+)\s+(\d+)\s+(\d+)$/.exec(value);
  if (triple) return [Number(triple[1]), Number(triple[2]), Number(triple[3]), 1];
  return null;
}

const themes = { dark: block(':root'), light: block(':root[data-theme="light"]') };

test('both themes define the same tokens', () => {
  assert.deepEqual([...themes.light.keys()].sort(), [...themes.dark.keys()].sort());
  assert.ok(themes.dark.size > 200);
});

for (const [theme, tokens] of Object.entries(themes)) {
  test(`${theme} theme: every colour token has channel tokens that match it`, () => {
    const wrong = [];
    for (const [name, value] of tokens) {
      if (/-[rgba]$/.test(name) && tokens.has(name.slice(0, -2))) continue;
      const expected = channels(value);
      if (!expected) continue; // a plain number such as a tint weight
      const actual = ['r', 'g', 'b', 'a'].map((suffix) => Number(tokens.get(`${name}-${suffix}`)));
      const close = actual.every((v, i) => Math.abs(v - expected[i]) <= (i === 3 ? 0.002 : 0));
      if (!close) wrong.push({ name, value, actual });
    }
    assert.deepEqual(wrong, []);
  });
}
