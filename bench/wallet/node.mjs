// Wallet core speed under Node, on the sources: signatures per second, account derivation, and
// sealing and opening with the default scrypt parameters.   node bench/wallet/node.mjs
import { performance } from 'node:perf_hooks';
import {
  mnemonicToAccount, openWallet, sealWallet, sha256Hex, signTxId,
} from '../../wallet-core/index.js';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

async function timeEach(runs, fn) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await fn(i);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(runs / 2)], min: times[0], max: times[runs - 1] };
}

const ms = (t) => `median ${t.median.toFixed(0)} ms (min ${t.min.toFixed(0)}, max ${t.max.toFixed(0)})`;

const account = mnemonicToAccount(PHRASE);
const ids = Array.from({ length: 2000 }, (_, i) => sha256Hex(new TextEncoder().encode(`tx ${i}`)));
for (const id of ids.slice(0, 100)) signTxId(id, account.privateKey); // warm-up
const start = performance.now();
for (const id of ids) signTxId(id, account.privateKey);
const seconds = (performance.now() - start) / 1000;
console.log(`signTxId: ${(ids.length / seconds).toFixed(0)} signatures/s (${ids.length} signatures)`);

const derive = await timeEach(20, () => mnemonicToAccount(PHRASE));
console.log(`mnemonicToAccount: ${ms(derive)}`);

const record = await sealWallet(PHRASE, 'bench password', { publicAddress: account.address });
console.log(`sealWallet (scrypt N=65536 r=8 p=1): ${ms(await timeEach(5, () => sealWallet(PHRASE, 'bench password')))}`);
console.log(`openWallet (scrypt N=65536 r=8 p=1): ${ms(await timeEach(5, () => openWallet(record, 'bench password')))}`);
console.log(`memory: rss ${(process.memoryUsage().rss / 2 ** 20).toFixed(0)} MiB after the runs`);
