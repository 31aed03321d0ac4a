// Wallet core speed in Debian's Chromium, on the built client/vendor/tron-wallet.js: time to open
// a sealed wallet with the default scrypt parameters, and signatures per second.
//   node scripts/build-vendor.mjs && node bench/wallet/chromium.mjs
import { launchProfile } from '../../tests/helpers/browser.mjs';
import { WALLET_ORIGIN, serveClient } from '../../tests/e2e/wallet-serve.mjs';

const browser = await launchProfile();
try {
  await serveClient(browser.context);
  await browser.page.goto(`${WALLET_ORIGIN}/`);
  const result = await browser.page.evaluate(async () => {
    const w = await import('/vendor/tron-wallet.js');
    const phrase = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
    const account = w.mnemonicToAccount(phrase);
    const record = await w.sealWallet(phrase, 'bench password', { publicAddress: account.address });
    const opens = [];
    for (let i = 0; i < 5; i++) {
      const start = performance.now();
      await w.openWallet(record, 'bench password');
      opens.push(performance.now() - start);
    }
    opens.sort((a, b) => a - b);
    const ids = Array.from({ length: 2000 }, (_, i) => w.sha256Hex(new TextEncoder().encode(`tx ${i}`)));
    for (const id of ids.slice(0, 100)) w.signTxId(id, account.privateKey);
    const start = performance.now();
    for (const id of ids) w.signTxId(id, account.privateKey);
    const seconds = (performance.now() - start) / 1000;
    return { opens, signaturesPerSecond: ids.length / seconds, userAgent: navigator.userAgent };
  });
  const { opens } = result;
  console.log(result.userAgent);
  console.log(`openWallet (scrypt N=65536 r=8 p=1): median ${opens[2].toFixed(0)} ms (min ${opens[0].toFixed(0)}, max ${opens[4].toFixed(0)})`);
  console.log(`signTxId: ${result.signaturesPerSecond.toFixed(0)} signatures/s (2000 signatures)`);
} finally {
  await browser.close();
}
