// The Chinese-to-English table and `t`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage } from './helpers/sandbox.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const indexHtml = readFileSync(path.join(here, '..', '..', 'editor', 'pages', 'index.html'), 'utf8');

test('the table holds 113 texts, each with an English text', async () => {
  const { page } = await loadPage();
  const entries = Object.entries(page.translations);
  assert.equal(entries.length, 113);
  for (const [chinese, english] of entries) {
    assert.match(chinese, /[\u4e00-\u9fff]/, chinese);
    assert.ok(english.length > 0 && !/[\u4e00-\u9fff]/.test(english), chinese);
  }
  assert.ok(Object.isFrozen(page.translations));
});

const cases = [
  { language: 'en', text: '关于 Velto Audio', shown: 'About Velto Audio' },
  { language: 'en', text: '低 · 2048', shown: 'Low · 2048' },
  { language: 'en', text: '自动阈值由系统跟随；切换到 MANUAL 后可调', shown: 'Auto threshold follows the signal; switch to MANUAL to edit' },
  { language: 'en', text: 'Pre 为处理前，Post 为处理后；倾斜只改变显示。跨实例冲突检测暂未接入。', shown: 'Pre: before EQ. Post: after EQ. Tilt affects display only. Cross-instance collision detection is unavailable.' },
  { language: 'en', text: '60 dB', shown: '60 dB' },
  { language: 'en', text: '插件连接超时', shown: '插件连接超时' },
  { language: 'en', text: 'toString', shown: 'toString' },
  { language: 'zh', text: '关于 Velto Audio', shown: '关于 Velto Audio' },
  { language: 'zh', text: '频谱', shown: '频谱' },
];
for (const { language, text, shown } of cases) {
  test(`t("${text}") in ${language} is "${shown}"`, async () => {
    const { app } = await loadPage();
    app.ui.language = language;
    assert.equal(app.t(text), shown);
  });
}

test('every text the document marks for translation is in the table', async () => {
  const { page } = await loadPage();
  const marked = [...indexHtml.matchAll(/data-i18n="([^"]+)"/g)].map((match) => match[1]);
  assert.ok(marked.length > 20);
  assert.deepEqual(marked.filter((text) => !Object.hasOwn(page.translations, text)), []);
});
