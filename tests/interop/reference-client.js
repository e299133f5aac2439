// The reference "graphql-ws" client (subscriptions-transport-ws over ws)
// against the local server program: the handshake, a subscription to a real
// face-filter job's events (analysis, then an applied filter), stop and
// complete, and terminate. The gateway's dialect is bridged on this side: a
// middleware puts the operation as JSON text in "data" with the key in
// "extensions.authorization", and the socket keeps "start_ack" frames, which
// the reference client does not know, to itself.
//
//   node reference-client.js <devserver program> <photo.jpg>
//
// Exits 0 when every step held, 1 with the failed step on standard error.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const { requireReference } = require('./reference');
const WebSocket = requireReference('ws');
const { SubscriptionClient } = requireReference('subscriptions-transport-ws');
requireReference('graphql');

const [programPath, photoPath] = process.argv.slice(2);
const KEY = 'reference-client-key';
const APP_ID = 'com.example.pictora.interop';
const DOCUMENT = `subscription Events($channel: String!) {
  subscribe_event(channel: $channel) {
    channel
    context
    process { sub_state }
    signed_urls
  }
}`;

function fail(step, detail) {
  process.stderr.write(`interop: ${step}${detail ? `: ${detail}` : ''}\n`);
  process.exit(1);
}

function check(condition, step, detail) {
  if (!condition) fail(step, detail);
}

// Resolves when `predicate` holds, checked on every change; fails the run after `seconds`.
function until(step, predicate, seconds = 180) {
  return new Promise((resolve) => {
    const started = Date.now();
    const poll = () => {
      const value = predicate();
      if (value) return resolve(value);
      if (Date.now() - started > seconds * 1000) fail(step, 'timed out');
      setTimeout(poll, 20);
    };
    poll();
  });
}

function httpRequest(method, url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    if (body) request.write(body);
    request.end();
  });
}

function startServer() {
  return new Promise((resolve) => {
    const child = spawn(programPath, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.on('error', (e) => fail('starting the local server', e.message));
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n');
      if (line.length > 1) resolve({ child, address: line[0].trim() });
    });
  });
}

// Every frame in both directions, with "start_ack" answered here.
const frames = { sent: [], received: [], startAcks: [], closeCode: null };
class BridgedSocket extends WebSocket {
  constructor(...args) {
    super(...args);
    this.on('close', (code) => (frames.closeCode = code));
  }
  send(data, ...rest) {
    frames.sent.push(JSON.parse(data));
    return super.send(data, ...rest);
  }
  set onmessage(listener) {
    super.onmessage = listener
      ? (event) => {
          const message = JSON.parse(event.data);
          frames.received.push(message);
          if (message.type === 'start_ack') frames.startAcks.push(message.id);
          else listener(event);
        }
      : listener;
  }
  get onmessage() {
    return super.onmessage;
  }
}

async function main() {
  check(programPath && photoPath, 'usage', 'node reference-client.js <devserver program> <photo.jpg>');
  const { child, address } = await startServer();
  process.on('exit', () => child.kill('SIGTERM'));
  check(address.startsWith('http://127.0.0.1:'), 'the local server printed no address', address);
  const port = new URL(address).port;

  // Handshake: the key in the "header" parameter, the "graphql-ws" subprotocol.
  const header = Buffer.from(JSON.stringify({ host: 'gateway.test', 'x-api-key': KEY }, null, 2)).toString('base64');
  const payload = Buffer.from('{}').toString('base64');
  const url = `ws://127.0.0.1:${port}/graphql/realtime?header=${encodeURIComponent(header)}&payload=${encodeURIComponent(payload)}`;
  let acknowledged = false;
  const client = new SubscriptionClient(
    url,
    // The gateway's keep-alives come within the acknowledgement's connectionTimeoutMs
    // (five minutes here), not within the reference client's default of 30 s.
    { reconnect: false, timeout: 300000, connectionCallback: (error) => (acknowledged = !error || fail('connection refused', JSON.stringify(error))) },
    BridgedSocket
  );
  client.use([
    {
      applyMiddleware(options, next) {
        options.data = JSON.stringify({ query: options.query, variables: options.variables }, null, 2);
        options.extensions = { authorization: { 'x-api-key': KEY, host: 'gateway.test' } };
        next();
      },
    },
  ]);
  await until('connection_ack', () => acknowledged, 30);
  const ack = frames.received.find((m) => m.type === 'connection_ack');
  check(ack.payload && ack.payload.connectionTimeoutMs > 0, 'the acknowledgement names connectionTimeoutMs', JSON.stringify(ack));

  // A job: its upload slot gives the channel.
  const start = await httpRequest(
    'POST',
    `${address}/functions/image-upload`,
    JSON.stringify({ file_key: 'jpg', app_id: APP_ID, app_platform: 'IOS', operation_type: 'pictora' }),
    { 'Content-Type': 'application/json' }
  );
  check(start.status === 200, 'the upload slot', `${start.status} ${start.body}`);
  const slot = JSON.parse(start.body);
  const channel = slot.correlation_id;

  const events = [];
  let ended = null;
  const subscription = client.request({ query: DOCUMENT, variables: { channel } }).subscribe({
    next: (result) => events.push(result),
    error: (error) => (ended = { error }),
    complete: () => (ended = { complete: true }),
  });
  const startFrame = await until('start sent', () => frames.sent.find((m) => m.type === 'start'));
  check(typeof startFrame.payload.data === 'string', 'the start carries the operation as text', JSON.stringify(startFrame));
  await until('start_ack', () => frames.startAcks.includes(startFrame.id), 30);

  const put = await httpRequest('PUT', slot.upload_url, fs.readFileSync(photoPath), { 'Content-Type': 'image/jpeg' });
  check(put.status === 200, 'the photo upload', `${put.status} ${put.body}`);

  const subState = (result) => result.data && result.data.subscribe_event.process.sub_state;
  const analysed = await until('the analysis event', () => events.find((r) => subState(r) === 'FILTERS_READY'));
  check(!analysed.errors, 'the analysis event has no errors', JSON.stringify(analysed.errors));
  const event = analysed.data.subscribe_event;
  check(
    JSON.stringify(Object.keys(event).sort()) === JSON.stringify(['channel', 'context', 'process', 'signed_urls']) &&
      JSON.stringify(Object.keys(event.process)) === JSON.stringify(['sub_state']),
    'the event holds exactly the selected fields',
    JSON.stringify(event)
  );
  check(event.channel === channel, 'the event is on the job channel', event.channel);
  const analysis = JSON.parse(event.context);
  check(analysis.face_details && analysis.face_details.length > 0, 'the analysis found a face', event.context);

  const catalogue = JSON.parse((await httpRequest('GET', analysis.filters_url)).body);
  const filterId = catalogue.super_categories[0].subcategories[0].filters[0].id;
  const apply = await httpRequest(
    'POST',
    `${address}/image-process/apply-filter`,
    JSON.stringify({
      app_id: APP_ID,
      app_platform: 'IOS',
      correlation_id: channel,
      operation_type: 'pictora',
      image_id: analysis.image_id,
      filter_id: filterId,
      face_id: analysis.face_details[0].face_id,
    }),
    { 'Content-Type': 'application/json', 'x-api-version': '2' }
  );
  check(apply.status >= 200 && apply.status < 300, 'the apply request', `${apply.status} ${apply.body}`);
  const completed = await until('the result event', () => events.find((r) => subState(r) === 'PROCESS_COMPLETED'));
  const resultURL = completed.data.subscribe_event.signed_urls[0];
  const result = await httpRequest('GET', resultURL);
  check(result.status === 200 && result.body[0] === 0xff && result.body[1] === 0xd8, 'the result image', `${result.status}`);

  // Stop: the gateway completes the operation.
  subscription.unsubscribe();
  await until('stop sent', () => frames.sent.find((m) => m.type === 'stop' && m.id === startFrame.id), 10);
  await until('complete', () => frames.received.find((m) => m.type === 'complete' && m.id === startFrame.id), 30);
  check(ended === null, 'a stopped subscription hears nothing more', JSON.stringify(ended));

  // Terminate: the connection ends cleanly.
  const closing = client.client;
  client.close();
  check(frames.sent.some((m) => m.type === 'connection_terminate'), 'connection_terminate sent');
  await until('the connection closes', () => frames.closeCode !== null, 30);
  check(closing.readyState === WebSocket.CLOSED, 'the socket is closed');
  check(frames.closeCode === 1000 || frames.closeCode === 1005, 'a clean close', String(frames.closeCode));
  check(!frames.received.some((m) => m.type === 'error' || m.type === 'connection_error'), 'no errors on the way',
    JSON.stringify(frames.received.filter((m) => m.type.includes('error'))));
  process.stdout.write(`interop: reference client against the local server: ${events.length} events, all steps held\n`);
  process.exit(0);
}

main().catch((e) => fail('unexpected failure', e.stack));
