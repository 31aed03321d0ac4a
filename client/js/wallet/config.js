// The TRON networks this wallet knows, compiled in. USDT is recognised only by the contract
// address pinned here, never by a symbol a token gives itself; neither the service nor any
// gateway answer can change it at run time, so every record is frozen and shipping a new client
// is the only way to move it.

function frozen(record) {
  for (const value of Object.values(record)) {
    if (value && typeof value === 'object') frozen(value);
  }
  return Object.freeze(record);
}

export const TRON_MAINNET = frozen({
  network: 'tron-mainnet',
  nativeToken: { symbol: 'TRX', decimals: 6 },
  usdt: {
    symbol: 'USDT',
    standard: 'TRC20',
    contractAddress: 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t',
    decimals: 6,
  },
  explorer: 'https://tronscan.org',
});

export const TRON_NILE_TESTNET = frozen({
  network: 'tron-nile',
  nativeToken: { symbol: 'TRX', decimals: 6 },
  usdt: {
    symbol: 'USDT',
    standard: 'TRC20',
    // The official test USDT of the Nile network.
    contractAddress: 'TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf',
    decimals: 6,
  },
  explorer: 'https://nile.tronscan.org',
});

// No prototype: a lookup such as NETWORKS['constructor'] or NETWORKS['__proto__'] must name no
// network, since a send signs for whatever contract this table answers.
export const NETWORKS = Object.freeze(Object.assign(Object.create(null), {
  'tron-mainnet': TRON_MAINNET,
  'tron-nile': TRON_NILE_TESTNET,
}));

export const AUTO_LOCK_IDLE_MS = 120_000;

/**
 * Link to a transaction on the explorer of the given network: the main-network site for
 * "tron-mainnet", the Nile site for every other identifier.
 */
export function explorerTxUrl(network, txid) {
  const site = network === TRON_MAINNET.network ? TRON_MAINNET.explorer : TRON_NILE_TESTNET.explorer;
  return `${site}/#/transaction/${String(txid ?? '').toLowerCase()}`;
}
