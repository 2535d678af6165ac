// Builds the pages once per test file into a fresh temporary folder.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { build } from '../../../editor/pages/build.mjs';

export async function buildPages() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'velto-pages-'));
  await build(dir);
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}
