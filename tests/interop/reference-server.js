// The reference "graphql-ws" server (subscriptions-transport-ws over ws)
// serving the gateway's Subscribe_event subscription, with the hooks that
// bridge the gateway's dialect:
//  - the start payload carries the operation as JSON text in "data" and the
//    key in "extensions.authorization";
//  - a start is answered with "start_ack";
//  - "connection_ack" names "connectionTimeoutMs".
// It listens on 127.0.0.1, prints "ws://127.0.0.1:<port>" on its first line
// and ends when its standard input closes. Tests steer it over HTTP:
//   POST /control/publish   {"channel", "events": [...]}
//   POST /control/fail      {"channel", "message"}   the subscription ends in "error"
//   POST /control/complete  {"channel"}              the subscription ends in "complete"
//   POST /control/close     {"code"}                 every connection is closed
//   GET  /control/state     subscribers per channel and each connection's record
'use strict';

const http = require('http');
const { requireReference } = require('./reference');
const WebSocket = requireReference('ws');
const { SubscriptionServer } = requireReference('subscriptions-transport-ws');
const { buildSchema, execute, subscribe } = requireReference('graphql');

const API_KEY = process.env.INTEROP_API_KEY || 'interop-test-key';
const CONNECTION_TIMEOUT_MS = 300000;

const schema = buildSchema(`
  type Process { correlation_id: String, delete_time: Float, state: String, sub_state: String }
  type Event { channel: String, context: String, process: Process, signed_urls: [String] }
  type Query { ping: String }
  type Subscription { subscribe_event(channel: String!): Event }
`);

// channel → set of listeners; a listener takes {event} | {error} | {end}.
const channels = new Map();

function listen(channel, listener) {
  if (!channels.has(channel)) channels.set(channel, new Set());
  channels.get(channel).add(listener);
  return () => {
    const set = channels.get(channel);
    if (!set) return;
    set.delete(listener);
    if (set.size === 0) channels.delete(channel);
  };
}

function tell(channel, item) {
  for (const listener of [...(channels.get(channel) || [])]) listener(item);
}

function channelIterator(channel) {
  const queue = [];
  let waiting = null;
  let finished = false;
  const stop = listen(channel, (item) => {
    if (waiting) {
      const w = waiting;
      waiting = null;
      settle(w, item);
    } else {
      queue.push(item);
    }
  });
  function settle(w, item) {
    if (item.end) {
      finished = true;
      stop();
      w.resolve({ value: undefined, done: true });
    } else if (item.error) {
      finished = true;
      stop();
      w.reject(new Error(item.error));
    } else {
      w.resolve({ value: item.event, done: false });
    }
  }
  return {
    next() {
      if (finished) return Promise.resolve({ value: undefined, done: true });
      return new Promise((resolve, reject) => {
        const w = { resolve, reject };
        if (queue.length) settle(w, queue.shift());
        else waiting = w;
      });
    },
    return() {
      finished = true;
      stop();
      if (waiting) waiting.resolve({ value: undefined, done: true });
      waiting = null;
      return Promise.resolve({ value: undefined, done: true });
    },
    throw(error) {
      this.return();
      return Promise.reject(error);
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}

const field = schema.getSubscriptionType().getFields().subscribe_event;
field.subscribe = (_root, args) => channelIterator(args.channel);
field.resolve = (event) => event;

// What each connection did, for the tests.
const connections = [];

const httpServer = http.createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    let input = {};
    try {
      input = body ? JSON.parse(body) : {};
    } catch (e) {
      response.writeHead(400).end();
      return;
    }
    const reply = (status, value) => {
      response.writeHead(status, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(value));
    };
    const path = request.url.split('?')[0];
    if (request.method === 'POST' && path === '/control/publish') {
      for (const event of input.events || []) tell(input.channel, { event });
      reply(200, { ok: true });
    } else if (request.method === 'POST' && path === '/control/fail') {
      tell(input.channel, { error: input.message || 'failed' });
      reply(200, { ok: true });
    } else if (request.method === 'POST' && path === '/control/complete') {
      tell(input.channel, { end: true });
      reply(200, { ok: true });
    } else if (request.method === 'POST' && path === '/control/close') {
      for (const record of connections) if (record.socket.readyState === WebSocket.OPEN) record.socket.close(input.code || 1001);
      reply(200, { ok: true });
    } else if (request.method === 'GET' && path === '/control/state') {
      const subscribers = {};
      for (const [channel, set] of channels) subscribers[channel] = set.size;
      reply(200, { subscribers, connections: connections.map(({ socket, ...record }) => record) });
    } else {
      reply(404, { error: 'no such control' });
    }
  });
});

const wsServer = new WebSocket.Server({ server: httpServer, path: '/graphql/realtime' });

// Registered before the reference server's own handler, so it sees every
// connection first: records traffic, checks the handshake's key and adds the
// acknowledgement's time-out.
wsServer.on('connection', (socket, request) => {
  const record = { protocol: socket.protocol, header: null, received: [], sent: [], closeCode: null, socket };
  connections.push(record);
  try {
    const query = new URL(request.url, 'http://localhost').searchParams;
    record.header = JSON.parse(Buffer.from(query.get('header') || '', 'base64').toString('utf8'));
  } catch (e) {
    record.header = null;
  }
  const send = socket.send.bind(socket);
  socket.send = (data, ...rest) => {
    let text = String(data);
    const message = JSON.parse(text);
    if (message.type === 'connection_ack') {
      message.payload = { connectionTimeoutMs: CONNECTION_TIMEOUT_MS };
      text = JSON.stringify(message);
    }
    record.sent.push(JSON.parse(text));
    return send(text, ...rest);
  };
  socket.on('message', (data) => {
    try {
      record.received.push(JSON.parse(String(data)));
    } catch (e) {
      record.received.push({ unreadable: String(data) });
    }
  });
  socket.on('close', (code) => {
    record.closeCode = code;
  });
  if (!record.header || record.header['x-api-key'] !== API_KEY || !record.header.host) {
    socket.send(JSON.stringify({ type: 'connection_error', payload: { errors: [{ message: 'You are not authorized.' }] } }));
    socket.close(4401, 'Unauthorized');
  }
});

SubscriptionServer.create(
  {
    schema,
    execute,
    subscribe,
    keepAlive: 60000,
    onOperation(message, params, socket) {
      const payload = message.payload || {};
      const key = payload.extensions && payload.extensions.authorization && payload.extensions.authorization['x-api-key'];
      if (key !== API_KEY) throw new Error('You are not authorized.');
      if (typeof payload.data !== 'string') throw new Error('The operation travels as JSON text in "data".');
      const operation = JSON.parse(payload.data);
      // The reference server reads the query from these very params.
      params.query = operation.query;
      params.variables = operation.variables || {};
      params.operationName = operation.operationName;
      socket.send(JSON.stringify({ type: 'start_ack', id: message.id }));
      return params;
    },
  },
  wsServer
);

httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(`ws://127.0.0.1:${httpServer.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
