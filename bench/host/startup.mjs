// Start-up time and memory of the desktop host: from exec to the entry document's
// load-finished, then the peak and current memory of the host and its WebKit processes.
// Usage: node bench/host/startup.mjs [runs]   (needs CORVALIN_TESTHOST_BIN and an X display)
import { bins, openSession, sleep } from '../../tests/host/harness.mjs';
import { processTree } from './process-tree.mjs';

const runs = Number(process.argv[2] ?? 8);
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;  // CLOCK_MONOTONIC, as the host reports

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const startups = [];
let memory;
for (let i = 0; i < runs; i++) {
  const session = await openSession();
  try {
    const started = nowMs();
    const host = session.launch(bins.testhost);
    const loaded = await host.waitForEvent({ event: 'load-finished' }, 60000);
    startups.push(loaded.monotonicMs - started);
    await host.waitForEvent({ event: 'page' }, 60000);
    await sleep(2000);  // let the client settle after boot
    memory = await processTree([host.pid]);
  } finally {
    await session.close();
  }
}
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`exec -> load-finished of index.html over ${runs} runs: median ${median(startups).toFixed(0)} ms, ` +
  `best ${Math.min(...startups).toFixed(0)} ms, worst ${Math.max(...startups).toFixed(0)} ms`);
console.log(`memory 2 s after load (${memory.names.join(', ')}): peak RSS sum ${mib(memory.hwmKiB)} MiB, ` +
  `RSS sum ${mib(memory.rssKiB)} MiB, PSS sum ${mib(memory.pssKiB)} MiB`);
