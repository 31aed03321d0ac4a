// Generates client/vendor/ from pinned npm packages and our wallet-core/ sources.
// Outputs are rebuilt only when an input is newer than the output, so setup stays quick.
import { build } from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const vendor = join(root, 'client', 'vendor');
mkdirSync(vendor, { recursive: true });

function newestMtime(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let newest = st.mtimeMs;
  for (const name of readdirSync(path)) newest = Math.max(newest, newestMtime(join(path, name)));
  return newest;
}

function stale(output, inputs) {
  if (!existsSync(output)) return true;
  const built = statSync(output).mtimeMs;
  return inputs.some((input) => existsSync(input) && newestMtime(input) > built);
}

function copy(from, to) {
  const src = join(root, from);
  const dst = join(vendor, to);
  if (stale(dst, [src])) {
    copyFileSync(src, dst);
    console.log(`[vendor] ${to} <- ${from}`);
  }
}

async function bundle(entry, to, inputs, extra = {}) {
  const dst = join(vendor, to);
  if (!stale(dst, inputs.map((p) => join(root, p)))) return;
  await build({
    entryPoints: [join(root, entry)],
    outfile: dst,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2022',
    minify: true,
    legalComments: 'eof',
    logLevel: 'warning',
    ...extra,
  });
  console.log(`[vendor] ${to} <- ${entry}`);
}

copy('node_modules/openpgp/dist/openpgp.min.js', 'openpgp.min.js');
copy('node_modules/qrcode-generator/dist/qrcode.js', 'qrcode.js');

const walletEntry = 'wallet-core/index.js';
if (existsSync(join(root, walletEntry))) {
  await bundle(walletEntry, 'tron-wallet.js', ['wallet-core', 'package-lock.json']);
} else {
  console.log('[vendor] wallet-core/index.js not present yet; tron-wallet.js skipped');
}

await bundle('scripts/walletconnect-entry.mjs', 'walletconnect.js',
  ['scripts/walletconnect-entry.mjs', 'package-lock.json'], {
    define: { 'process.env.NODE_ENV': '"production"', global: 'globalThis' },
  });
