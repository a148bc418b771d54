// What the page's heap still reaches: a snapshot through the DevTools protocol's HeapProfiler,
// taken after forced collections, searched for given texts. A text found comes with one chain of
// retainers from a root, so a failure says what holds it.

// Takes a snapshot of the page's heap after a forced collection and parses it.
export async function heapSnapshot(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.enable');
    // Two collections: the first may only queue finalizers that release more.
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const chunks = [];
    const onChunk = (event) => chunks.push(event.chunk);
    cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false });
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
    await cdp.send('HeapProfiler.disable');
    return JSON.parse(chunks.join(''));
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// The nodes of a snapshot whose name (for strings: their text) contains `needle`, each with one
// shortest chain of retainers from the snapshot's root, drawn as "type name -edge-> …".
export function findInHeap(snapshot, needle) {
  const meta = snapshot.snapshot.meta;
  const nodeFields = meta.node_fields;
  const edgeFields = meta.edge_fields;
  const nodeTypes = meta.node_types[nodeFields.indexOf('type')];
  const edgeTypes = meta.edge_types[edgeFields.indexOf('type')];
  const N = nodeFields.length;
  const E = edgeFields.length;
  const nameAt = nodeFields.indexOf('name');
  const typeAt = nodeFields.indexOf('type');
  const edgeCountAt = nodeFields.indexOf('edge_count');
  const edgeTypeAt = edgeFields.indexOf('type');
  const edgeNameAt = edgeFields.indexOf('name_or_index');
  const edgeToAt = edgeFields.indexOf('to_node');
  const { nodes, edges, strings } = snapshot;
  const count = nodes.length / N;

  const hits = [];
  for (let i = 0; i < count; i += 1) {
    const name = strings[nodes[i * N + nameAt]];
    if (typeof name === 'string' && name.includes(needle)) hits.push(i);
  }
  if (hits.length === 0) return [];

  // Breadth first from the root (node 0) over strong edges, remembering each node's parent.
  const parent = new Int32Array(count).fill(-1);
  const via = new Int32Array(count).fill(-1);
  const firstEdge = new Int32Array(count + 1);
  for (let i = 0, e = 0; i < count; i += 1) {
    firstEdge[i] = e;
    e += nodes[i * N + edgeCountAt] * E;
    firstEdge[i + 1] = e;
  }
  parent[0] = 0;
  const queue = [0];
  for (let q = 0; q < queue.length; q += 1) {
    const from = queue[q];
    for (let e = firstEdge[from]; e < firstEdge[from + 1]; e += E) {
      if (edgeTypes[edges[e + edgeTypeAt]] === 'weak') continue;
      const to = edges[e + edgeToAt] / N;
      if (parent[to] !== -1) continue;
      parent[to] = from;
      via[to] = e;
      queue.push(to);
    }
  }
  const describe = (i) => `${nodeTypes[nodes[i * N + typeAt]]} ${String(strings[nodes[i * N + nameAt]]).slice(0, 60)}`;
  return hits.map((hit) => {
    if (parent[hit] === -1) return `${describe(hit)} (no strong path from the root)`;
    const chain = [];
    for (let i = hit; i !== 0; i = parent[i]) {
      const e = via[i];
      const kind = edgeTypes[edges[e + edgeTypeAt]];
      const label = kind === 'element' || kind === 'hidden' ? edges[e + edgeNameAt] : strings[edges[e + edgeNameAt]];
      chain.push(`-${label}-> ${describe(i)}`);
    }
    return chain.reverse().join(' ').slice(0, 2000);
  });
}
