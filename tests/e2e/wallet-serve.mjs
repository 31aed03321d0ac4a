// Answers http://wallet.test/ from client/ on disk through a browser context's routing, so that
// the wallet's browser tests and benchmarks load the client's files exactly as they are served,
// without a service build. "/" is an empty page to import modules from.
import { existsSync, readFileSync } from 'node:fs';
import { extname, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const WALLET_ORIGIN = 'http://wallet.test';
export const clientDir = resolve(fileURLToPath(new URL('../../client', import.meta.url)));
const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.json': 'application/json' };

export async function serveClient(context) {
  await context.route(`${WALLET_ORIGIN}/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    if (pathname === '/') {
      return route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>wallet</title>' });
    }
    const file = resolve(clientDir, `.${decodeURIComponent(pathname)}`);
    if (!file.startsWith(clientDir + sep) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
}
