#!/usr/bin/env node
// A MongoDB wire-protocol server for the tests: OP_MSG, and the OP_QUERY hello that drivers
// send first, over TCP. It takes mongod's command line, so it can stand where mongod runs.
import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';
import path from 'node:path';
import { BSON, Int32, Long, ObjectId } from 'bson';
import { Store } from './store.mjs';
import { cursors, handlers, VERSION, writeCommands } from './commands.mjs';

// Seen by the process table as the server program it stands in for.
process.title = 'mongod';

const OP_REPLY = 1;
const OP_QUERY = 2004;
const OP_MSG = 2013;
const DECODE = { promoteValues: false, bsonRegExp: true };

function parseArgs(argv) {
  const opts = { port: 27017, bind_ip: '127.0.0.1', dbpath: null, logpath: null, replSet: null, pidfilepath: null, tlsMode: 'disabled' };
  const valued = new Set(['port', 'bind_ip', 'dbpath', 'logpath', 'replSet', 'pidfilepath', 'config', 'wiredTigerCacheSizeGB', 'setParameter', 'oplogSize', 'tlsMode', 'tlsCertificateKeyFile', 'tlsCAFile']);
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    if (arg === '--version') {
      process.stdout.write(`db version v${VERSION}\nBuild Info: {"version": "${VERSION}", "gitVersion": "brume-test-peer"}\n`);
      process.exit(0);
    }
    if (!arg.startsWith('--')) fail(`unexpected argument ${arg}`);
    arg = arg.slice(2);
    let value;
    const eq = arg.indexOf('=');
    if (eq >= 0) [arg, value] = [arg.slice(0, eq), arg.slice(eq + 1)];
    if (arg === 'fork') fail('--fork is not supported by the test peer; run it in the foreground');
    if (['quiet', 'bind_ip_all', 'logappend', 'noauth', 'nounixsocket', 'ipv6'].includes(arg)) {
      if (arg === 'bind_ip_all') opts.bind_ip = '0.0.0.0';
      continue;
    }
    if (!valued.has(arg)) fail(`unrecognised option '--${arg}'`);
    if (value === undefined) value = argv[++i];
    if (value === undefined) fail(`option '--${arg}' requires a value`);
    opts[arg] = value;
  }
  opts.port = Number(opts.port);
  return opts;
}

function fail(message) {
  process.stderr.write(`Error parsing command line: ${message}\n`);
  process.exit(2);
}

const opts = parseArgs(process.argv.slice(2));
const logStream = opts.logpath ? fs.createWriteStream(opts.logpath, { flags: 'a' }) : process.stdout;
function log(msg, attr = {}) {
  logStream.write(`${JSON.stringify({ t: { $date: new Date().toISOString() }, s: 'I', c: 'NETWORK', msg, attr })}\n`);
}

if (opts.dbpath && !fs.existsSync(opts.dbpath)) {
  process.stderr.write(`Data directory ${opts.dbpath} not found.\n`);
  process.exit(100);
}
let store = new Store(opts.dbpath);
const startedAt = Date.now();
let nextConnection = 1;
let openConnections = 0;
let nextOp = 1;
const ops = new Map(); // opid -> { connectionId, command, started, killed }
const transactions = new Map(); // lsid hex -> { txnNumber, store }
const electionId = new ObjectId();
// The topology's version: it changes when the replica set is initiated. Awaitable hellos
// (monitors that sent the version they know and a maxAwaitTimeMS) wait here for a change or
// for that time, as a server holds them.
let topologyCounter = 0;
const awaiting = new Set();

function me() {
  return `127.0.0.1:${opts.port}`;
}

function hello(conn) {
  const reply = {
    helloOk: true,
    ismaster: true,
    isWritablePrimary: true,
    topologyVersion: { processId: electionId, counter: Long.fromNumber(topologyCounter) },
    maxBsonObjectSize: new Int32(16 * 1024 * 1024),
    maxMessageSizeBytes: new Int32(48000000),
    maxWriteBatchSize: new Int32(100000),
    localTime: new Date(),
    logicalSessionTimeoutMinutes: new Int32(30),
    connectionId: new Int32(conn.id),
    minWireVersion: new Int32(0),
    maxWireVersion: new Int32(25),
    readOnly: false,
  };
  if (opts.replSet) {
    const config = store.meta.replSetConfig;
    if (!config) {
      Object.assign(reply, { ismaster: false, isWritablePrimary: false, secondary: false, isreplicaset: true });
    } else {
      Object.assign(reply, {
        setName: opts.replSet,
        setVersion: new Int32(1),
        hosts: [me()],
        primary: me(),
        me: me(),
        secondary: false,
        electionId,
        lastWrite: { lastWriteDate: new Date(), opTime: { ts: new Long(0), t: Long.fromNumber(1) } },
      });
    }
  }
  return { ...reply, ok: 1 };
}

function serverStatus() {
  return {
    host: 'localhost',
    version: VERSION,
    process: 'mongod',
    pid: Long.fromNumber(process.pid),
    uptime: Math.floor((Date.now() - startedAt) / 1000),
    uptimeMillis: Long.fromNumber(Date.now() - startedAt),
    localTime: new Date(),
    connections: { current: new Int32(openConnections), available: new Int32(1000) },
    ok: 1,
  };
}

function currentOp(conn) {
  const inprog = [...ops.entries()].map(([opid, op]) => ({
    type: 'op',
    opid: new Int32(opid),
    active: true,
    op: 'command',
    ns: `${op.db}.$cmd`,
    command: op.command,
    client: op.client,
    appName: op.appName ?? '',
    desc: `conn${op.connectionId}`,
    connectionId: new Int32(op.connectionId),
    secs_running: Long.fromNumber(Math.floor((Date.now() - op.started) / 1000)),
    microsecs_running: Long.fromNumber((Date.now() - op.started) * 1000),
  }));
  return { inprog, ok: 1 };
}

function replSetInitiate(body) {
  if (!opts.replSet) throw Object.assign(new Error('This node was not started with replication enabled.'), { code: 76, codeName: 'NoReplicationEnabled' });
  if (store.meta.replSetConfig) throw Object.assign(new Error('already initialized'), { code: 23, codeName: 'AlreadyInitialized' });
  const config = body.replSetInitiate;
  if (config && config._id !== undefined && String(config._id) !== opts.replSet) {
    throw Object.assign(new Error(`Attempting to initiate a replica set with name ${config._id}, but command line reports ${opts.replSet}; rejecting`), { code: 93, codeName: 'InvalidReplicaSetConfig' });
  }
  store.meta.replSetConfig = config ?? { _id: opts.replSet };
  store.save([]);
  topologyChanged();
  return { ok: 1 };
}

function errorReply(e) {
  if (e.code === undefined) {
    // mingo's complaints about a query or pipeline: the server calls those bad values.
    log('command failed', { error: String(e.stack ?? e) });
    return { ok: 0, errmsg: String(e.message ?? e), code: new Int32(2), codeName: 'BadValue' };
  }
  return { ok: 0, errmsg: e.message, code: new Int32(e.code), codeName: e.codeName ?? '' };
}

function sessionKey(body) {
  return body.lsid?.id ? Buffer.from(body.lsid.id.buffer).toString('hex') : null;
}

// The store a command works on: the transaction's copy inside a transaction.
function storeFor(body, name) {
  const key = sessionKey(body);
  if (!key || body.autocommit !== false) return store;
  if (!opts.replSet || !store.meta.replSetConfig) {
    throw Object.assign(new Error('Transaction numbers are only allowed on a replica set member or mongos'), { code: 20, codeName: 'IllegalOperation' });
  }
  const txn = String(body.txnNumber);
  let t = transactions.get(key);
  if (body.startTransaction) {
    t = { txnNumber: txn, store: store.snapshot() };
    transactions.set(key, t);
  }
  if (!t || t.txnNumber !== txn) {
    if (name === 'abortTransaction') return null;
    throw Object.assign(new Error(`Transaction with { txnNumber: ${txn} } has been aborted.`), { code: 251, codeName: 'NoSuchTransaction' });
  }
  return t.store;
}

function runCommand(conn, body) {
  const name = Object.keys(body)[0];
  const db = String(body.$db ?? 'admin');
  if (/^(hello|isMaster|ismaster)$/.test(name)) {
    if (body.client?.application?.name) conn.appName = String(body.client.application.name);
    return hello(conn);
  }
  if (name === 'serverStatus') return serverStatus();
  if (name === 'currentOp' || (name === 'aggregate' && body.pipeline?.[0]?.$currentOp)) {
    const reply = currentOp(conn);
    if (name === 'currentOp') return reply;
    return { cursor: { firstBatch: reply.inprog, id: Long.fromNumber(0), ns: 'admin.$cmd.aggregate' }, ok: 1 };
  }
  if (name === 'killOp') {
    const op = ops.get(Number(body.op));
    if (op) op.killed = true;
    return { info: 'attempting to kill op', ok: 1 };
  }
  if (name === 'replSetInitiate') return replSetInitiate(body);
  if (name === 'replSetGetStatus') {
    if (!store.meta.replSetConfig) throw Object.assign(new Error('no replset config has been received'), { code: 94, codeName: 'NotYetInitialized' });
    return { set: opts.replSet, myState: new Int32(1), members: [{ _id: new Int32(0), name: me(), stateStr: 'PRIMARY', health: 1 }], ok: 1 };
  }
  if (name === 'saslStart' || name === 'authenticate') {
    throw Object.assign(new Error('Authentication failed.'), { code: 18, codeName: 'AuthenticationFailed' });
  }
  const target = storeFor(body, name);
  if (name === 'commitTransaction' || name === 'abortTransaction') {
    const key = sessionKey(body);
    if (name === 'commitTransaction' && target) {
      store.dbs = target.dbs;
      store.save();
    }
    transactions.delete(key);
    return { ok: 1 };
  }
  const handler = handlers[name];
  if (!handler) throw Object.assign(new Error(`no such command: '${name}'`), { code: 59, codeName: 'CommandNotFound' });
  if (writeCommands.has(name) && opts.replSet && !store.meta.replSetConfig) {
    throw Object.assign(new Error('not primary'), { code: 10107, codeName: 'NotWritablePrimary' });
  }
  const reply = handler(target, db, body);
  if (writeCommands.has(name) && target === store) store.save([db]);
  return reply;
}

function handle(conn, body) {
  const opid = nextOp++;
  ops.set(opid, { db: body.$db, command: body, started: Date.now(), connectionId: conn.id, client: conn.remote, appName: conn.appName });
  try {
    return runCommand(conn, body);
  } catch (e) {
    return errorReply(e);
  } finally {
    ops.delete(opid);
  }
}

function header(length, requestID, responseTo, opCode) {
  const b = Buffer.alloc(16);
  b.writeInt32LE(length, 0);
  b.writeInt32LE(requestID, 4);
  b.writeInt32LE(responseTo, 8);
  b.writeInt32LE(opCode, 12);
  return b;
}

let nextRequest = 1;

function opMsgReply(responseTo, doc) {
  const body = BSON.serialize(doc);
  const flags = Buffer.alloc(5); // flagBits 0, section kind 0
  return Buffer.concat([header(16 + 5 + body.length, nextRequest++, responseTo, OP_MSG), flags, body]);
}

function opReply(responseTo, doc) {
  const body = BSON.serialize(doc);
  const fixed = Buffer.alloc(20);
  fixed.writeInt32LE(1, 16); // numberReturned
  return Buffer.concat([header(16 + 20 + body.length, nextRequest++, responseTo, OP_REPLY), fixed, body]);
}

function readOpMsg(msg) {
  const flags = msg.readUInt32LE(16);
  const end = msg.length - (flags & 1 ? 4 : 0);
  let pos = 20;
  let body = null;
  const sequences = {};
  while (pos < end) {
    const kind = msg[pos++];
    if (kind === 0) {
      const len = msg.readInt32LE(pos);
      body = BSON.deserialize(msg.subarray(pos, pos + len), DECODE);
      pos += len;
    } else if (kind === 1) {
      const size = msg.readInt32LE(pos);
      const stop = pos + size;
      let p = pos + 4;
      const zero = msg.indexOf(0, p);
      const id = msg.toString('utf8', p, zero);
      p = zero + 1;
      const docs = [];
      while (p < stop) {
        const len = msg.readInt32LE(p);
        docs.push(BSON.deserialize(msg.subarray(p, p + len), DECODE));
        p += len;
      }
      sequences[id] = (sequences[id] ?? []).concat(docs);
      pos = stop;
    } else {
      throw new Error(`unknown OP_MSG section kind ${kind}`);
    }
  }
  return { body: { ...body, ...sequences }, moreToCome: (flags & 2) !== 0 };
}

const numberOf = (v) => (v === null || v === undefined ? NaN : typeof v === 'object' ? Number(v.toString()) : Number(v));

// A hello that knows the current topology version and may wait: answered after its
// maxAwaitTimeMS, or at once on a change of the topology.
function awaitsChange(body) {
  if (!/^(hello|isMaster|ismaster)$/.test(Object.keys(body)[0])) return false;
  const known = body.topologyVersion;
  const wait = numberOf(body.maxAwaitTimeMS);
  if (!known || !(wait >= 0)) return false;
  return String(known.processId) === String(electionId) && numberOf(known.counter) === topologyCounter;
}

function holdHello(conn, requestID, body) {
  const held = { conn, requestID, body, timer: null };
  const answer = () => {
    if (!awaiting.delete(held)) return;
    clearTimeout(held.timer);
    if (!conn.socket.destroyed) conn.socket.write(opMsgReply(requestID, handle(conn, body)));
  };
  held.answer = answer;
  held.timer = setTimeout(answer, numberOf(body.maxAwaitTimeMS));
  awaiting.add(held);
  conn.socket.once('close', () => {
    clearTimeout(held.timer);
    awaiting.delete(held);
  });
}

function topologyChanged() {
  topologyCounter++;
  for (const held of [...awaiting]) held.answer();
}

function onMessage(conn, msg) {
  const requestID = msg.readInt32LE(4);
  const opCode = msg.readInt32LE(12);
  if (opCode === OP_MSG) {
    const { body, moreToCome } = readOpMsg(msg);
    if (!moreToCome && awaitsChange(body)) {
      holdHello(conn, requestID, body);
      return;
    }
    const reply = handle(conn, body);
    if (!moreToCome) conn.socket.write(opMsgReply(requestID, reply));
    return;
  }
  if (opCode === OP_QUERY) {
    let pos = 20;
    const zero = msg.indexOf(0, pos);
    const ns = msg.toString('utf8', pos, zero);
    pos = zero + 1 + 8;
    const len = msg.readInt32LE(pos);
    let query = BSON.deserialize(msg.subarray(pos, pos + len), DECODE);
    if (query.$query) query = query.$query;
    const db = ns.split('.')[0];
    const reply = ns.endsWith('.$cmd') ? handle(conn, { ...query, $db: db }) : { ok: 0, errmsg: 'OP_QUERY is only answered for commands', code: new Int32(352), codeName: 'UnsupportedOpQueryCommand' };
    conn.socket.write(opReply(requestID, reply));
    return;
  }
  log('unsupported opcode', { opCode });
  conn.socket.destroy();
}

function onConnection(socket) {
  const conn = { id: nextConnection++, socket, remote: `${socket.remoteAddress}:${socket.remotePort}`, appName: '' };
  let buffered = Buffer.alloc(0);
  openConnections++;
  socket.on('close', () => openConnections--);
  socket.on('data', (chunk) => {
    buffered = buffered.length ? Buffer.concat([buffered, chunk]) : chunk;
    while (buffered.length >= 4) {
      const len = buffered.readInt32LE(0);
      if (buffered.length < len) break;
      const msg = buffered.subarray(0, len);
      buffered = buffered.subarray(len);
      try {
        onMessage(conn, msg);
      } catch (e) {
        log('bad message', { error: String(e.stack ?? e) });
        socket.destroy();
        return;
      }
    }
  });
  socket.on('error', () => {});
}

// --tlsMode requireTLS with --tlsCertificateKeyFile (certificate and key in one PEM file),
// and --tlsCAFile to ask clients for certificates signed by that CA.
const server =
  opts.tlsMode === 'requireTLS'
    ? tls.createServer(
        {
          cert: fs.readFileSync(opts.tlsCertificateKeyFile),
          key: fs.readFileSync(opts.tlsCertificateKeyFile),
          ...(opts.tlsCAFile ? { ca: fs.readFileSync(opts.tlsCAFile), requestCert: true, rejectUnauthorized: true } : {}),
        },
        onConnection,
      )
    : net.createServer(onConnection);

function shutdown() {
  try {
    store.save();
  } catch (e) {
    log('save failed', { error: String(e) });
  }
  if (opts.pidfilepath) fs.rmSync(opts.pidfilepath, { force: true });
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

server.on('error', (e) => {
  log('listen failed', { error: String(e.message) });
  process.stderr.write(`${e.message}\n`);
  process.exit(48);
});
const hosts = opts.bind_ip.split(',').map((h) => h.trim()).filter(Boolean);
server.listen({ port: opts.port, host: hosts[0] === 'localhost' ? '127.0.0.1' : hosts[0] }, () => {
  if (opts.pidfilepath) {
    fs.mkdirSync(path.dirname(opts.pidfilepath), { recursive: true });
    fs.writeFileSync(opts.pidfilepath, `${process.pid}\n`);
  }
  log('Waiting for connections', { port: opts.port, ssl: opts.tlsMode === 'requireTLS' ? 'on' : 'off' });
});

export { cursors };
