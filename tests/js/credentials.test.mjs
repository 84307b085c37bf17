// URL passwords never appear in a message, whatever the href looks like, and a
// malformed http: href is never sent with its credentials.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker, receiveMessageOnPort, MessageChannel } from 'node:worker_threads';
import { velarn } from './helpers.mjs';

const link = (href) => `<link rel="stylesheet" href="${href}"><p>x</p>`;

// An HTTP server on a worker thread (the calls block this one) that answers
// "/<status>" with that status (and "/long" with a 20 KB reason phrase) and reports
// each request's path and Authorization header through `port`.
async function startServer(t) {
  const { port1, port2 } = new MessageChannel();
  const source = `
    const http = require('node:http');
    const { parentPort, workerData } = require('node:worker_threads');
    const server = http.createServer((req, res) => {
      workerData.port.postMessage({ url: req.url, authorization: req.headers.authorization ?? null });
      const status = Number(req.url.split('/')[1]) || 200;
      res.writeHead(status, req.url.endsWith('/long') ? 'R'.repeat(20000) : 'Nope', { 'Content-Type': 'text/css' });
      res.end('p { color: red }');
    });
    server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));`;
  const worker = new Worker(source, { eval: true, workerData: { port: port2 }, transferList: [port2] });
  const serverPort = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  t.after(() => worker.terminate());
  const requests = () => {
    const seen = [];
    for (let m; (m = receiveMessageOnPort(port1)); ) seen.push(m.message);
    return seen;
  };
  return { hostPort: `127.0.0.1:${serverPort}`, requests };
}

function messageOf(call) {
  try {
    call();
  } catch (err) {
    return err.message;
  }
  assert.fail('the call succeeded');
}

test('no message shows a URL password, however the href is written', async (t) => {
  const { hostPort } = await startServer(t);
  for (const href of [
    ` http://bob:hunter2@${hostPort}/a.css`,
    `ht\ttp://bob:hunter2@${hostPort}/a.css`,
    'file://bob:hunter2@h/x.css',
    `http:/bob:hunter2@${hostPort}/x`,
    `http:\\\\bob:hunter2@${hostPort}/x`,
    `http:bob:hunter2@${hostPort}/x`,
    `http://bob:hun#ter2@${hostPort}/x`,
    `http://bob:hun/ter2@${hostPort}/x`,
    `http://bob:hun ter2@${hostPort}/x`,
    `http://bob:hunter2@${hostPort}/404`,
    `HTTP://bob:hunter2@${hostPort}/500`,
    'http://bob:hunter2@127.0.0.1:9/refused',
    'http://bob:hunter2@[::1/x',
  ]) {
    const message = messageOf(() => velarn.inline(link(href)));
    assert.ok(!/hunter2|hun#ter2|hun\/ter2|ter2/.test(message), `${JSON.stringify(href)} gave ${JSON.stringify(message)}`);
    assert.ok(message.includes(':***@'), `${JSON.stringify(href)} gave ${JSON.stringify(message)}`);
  }
  const base = messageOf(() => velarn.inline('<p>x</p>', { baseUrl: 'http://bob:hunter2@[::1/' }));
  assert.equal(base, 'invalid IPv6 address: http://bob:***@[::1/');
});

test('credentials go out only from a well-formed http: href', async (t) => {
  const { hostPort, requests } = await startServer(t);
  assert.equal(velarn.inline(link(`http://bob:hunter2@${hostPort}/ok`)), '<html><head></head><body><p style="color: red">x</p></body></html>');
  assert.deepEqual(requests(), [{ url: '/ok', authorization: `Basic ${Buffer.from('bob:hunter2').toString('base64')}` }]);
  for (const href of [`http:/bob:hunter2@${hostPort}/x`, `http://bob:hun ter2@${hostPort}/x`, `http://bob:hun[ter2@${hostPort}/x`]) {
    assert.equal(messageOf(() => velarn.inline(link(href))), `not an absolute http or https URL: ${href.replace(/:hun.*ter2@/, ':***@')}`);
  }
  // Give a request that should not have been made the time to arrive.
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(requests(), []);
});

test('a long reason phrase is cut in the message', async (t) => {
  const { hostPort } = await startServer(t);
  const url = `http://${hostPort}/404/long`;
  assert.equal(
    messageOf(() => velarn.inline(link(url))),
    `HTTP status 404 ${'R'.repeat(64)}\u2026: ${url}`,
  );
});
