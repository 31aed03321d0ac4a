// Start-up time and memory of the desktop host: from exec to the entry document's
// load-finished, then the peak and current memory of the host and its WebKit processes.
// Usage: node bench/host/startup.mjs [runs]   (needs CORVALIN_TESTHOST_BIN and an X display)
import { readFile, readdir } from 'node:fs/promises';
import { bins, openSession, sleep } from '../../tests/host/harness.mjs';

const runs = Number(process.argv[2] ?? 8);
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;  // CLOCK_MONOTONIC, as the host reports

async function children() {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!parents.has(ppid)) parents.set(ppid, []);
      parents.get(ppid).push(Number(name));
    } catch { /* gone */ }
  }
  return parents;
}

async function treeMemory(root) {
  const parents = await children();
  const pids = [root];
  for (let i = 0; i < pids.length; i++) pids.push(...(parents.get(pids[i]) ?? []));
  const total = { hwmKiB: 0, rssKiB: 0, pssKiB: 0, processes: [] };
  for (const pid of pids) {
    try {
      const status = await readFile(`/proc/${pid}/status`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
      const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.hwmKiB += field('VmHWM');
      total.rssKiB += field('VmRSS');
      total.pssKiB += pss;
      total.processes.push(/^Name:\s+(.*)$/m.exec(status)?.[1]);
    } catch { /* gone */ }
  }
  return total;
}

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
    memory = await treeMemory(host.pid);
  } finally {
    await session.close();
  }
}
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`exec -> load-finished of index.html over ${runs} runs: median ${median(startups).toFixed(0)} ms, ` +
  `best ${Math.min(...startups).toFixed(0)} ms, worst ${Math.max(...startups).toFixed(0)} ms`);
console.log(`memory 2 s after load (${memory.processes.join(', ')}): peak RSS sum ${mib(memory.hwmKiB)} MiB, ` +
  `RSS sum ${mib(memory.rssKiB)} MiB, PSS sum ${mib(memory.pssKiB)} MiB`);
