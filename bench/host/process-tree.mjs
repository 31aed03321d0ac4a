// Memory of a process and everything it started, from /proc: the host with its WebKit processes,
// or a browser with its helpers.
import { readFile, readdir } from 'node:fs/promises';

async function childrenByParent() {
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

/** Sums of peak RSS, RSS and PSS (KiB) over the trees under `rootPids`, with the process names. */
export async function processTree(rootPids) {
  const parents = await childrenByParent();
  const pids = [...rootPids];
  for (let i = 0; i < pids.length; i++) pids.push(...(parents.get(pids[i]) ?? []));
  const total = { hwmKiB: 0, rssKiB: 0, pssKiB: 0, processes: 0, names: [] };
  for (const pid of pids) {
    try {
      const status = await readFile(`/proc/${pid}/status`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
      total.hwmKiB += field('VmHWM');
      total.rssKiB += field('VmRSS');
      total.pssKiB += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total.processes += 1;
      total.names.push(/^Name:\s+(.*)$/m.exec(status)?.[1]);
    } catch { /* gone */ }
  }
  return total;
}
