// Serves a folder on 127.0.0.1 (an ephemeral port) with the MIME types the
// plug-in's resource provider uses, plus optional extra routes for fixtures.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

const types = { html: 'text/html', css: 'text/css', js: 'text/javascript' };

export async function serve(root, extraRoutes = {}) {
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let name = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    if (Object.hasOwn(extraRoutes, name)) {
      const route = extraRoutes[name];
      response.writeHead(200, { 'content-type': route.type, 'cache-control': 'no-store' });
      response.end(route.body);
      return;
    }
    if (name === 'favicon.ico') {
      // The browser asks for it on its own; the pages have none.
      response.writeHead(204).end();
      return;
    }
    if (name.includes('..')) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(path.join(root, ...name.split('/')));
      const extension = name.slice(name.lastIndexOf('.') + 1);
      response.writeHead(200, {
        'content-type': types[extension] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
