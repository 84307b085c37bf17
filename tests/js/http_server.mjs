// A local HTTP server for the JavaScript tests (not a test file itself). It runs in a
// worker thread, so it answers on time even while the test's own thread is blocked,
// and it only ever listens on 127.0.0.1.
import { Worker } from 'node:worker_threads';

const source = `
const http = require('node:http');
const { parentPort, workerData } = require('node:worker_threads');
const routes = workerData.routes;
const counts = {};
const server = http.createServer((req, res) => {
  const path = req.url;
  counts[path] = (counts[path] || 0) + 1;
  const route = routes[path] || { status: 404, body: 'not found' };
  req.socket.on('close', () => {
    if (!res.writableEnded) parentPort.postMessage({ type: 'abandoned', path });
  });
  const answer = () => {
    if (res.destroyed) return;
    res.writeHead(route.status || 200, route.headers || {});
    res.end(route.base64 !== undefined ? Buffer.from(route.base64, 'base64') : (route.body || ''));
  };
  if (route.delayMs) setTimeout(answer, route.delayMs);
  else answer();
});
server.listen(0, '127.0.0.1', () => parentPort.postMessage({ type: 'listening', port: server.address().port }));
parentPort.on('message', (m) => {
  if (m.type === 'count') parentPort.postMessage({ type: 'count', id: m.id, count: counts[m.path] || 0 });
  if (m.type === 'stop') { server.closeAllConnections(); server.close(() => process.exit(0)); }
});
`;

/**
 * Starts a server answering each path of `routes` with `{ status?, headers?, body?,
 * base64?, delayMs? }` (404 for other paths). Resolves to { url(path), count(path),
 * abandoned(path), stop() }: count is how many requests the path got, abandoned
 * resolves when a client of the path closes its connection before the answer.
 */
export function startServer(routes) {
  const worker = new Worker(source, { eval: true, workerData: { routes } });
  let nextId = 0;
  const waiting = new Map();
  const abandoned = new Map();
  const abandonedPromise = (path) => {
    if (!abandoned.has(path)) {
      let resolve;
      const promise = new Promise((r) => (resolve = r));
      abandoned.set(path, { promise, resolve });
    }
    return abandoned.get(path);
  };
  return new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.on('message', (m) => {
      if (m.type === 'listening') {
        const base = `http://127.0.0.1:${m.port}`;
        resolve({
          url: (path) => base + path,
          count: (path) =>
            new Promise((r) => {
              const id = nextId++;
              waiting.set(id, r);
              worker.postMessage({ type: 'count', id, path });
            }),
          abandoned: (path) => abandonedPromise(path).promise,
          stop: () =>
            new Promise((r) => {
              worker.once('exit', r);
              worker.postMessage({ type: 'stop' });
            }),
        });
      } else if (m.type === 'count') {
        waiting.get(m.id)(m.count);
        waiting.delete(m.id);
      } else if (m.type === 'abandoned') {
        abandonedPromise(m.path).resolve();
      }
    });
  });
}
