// The commands the peer answers. Each handler gets (store, database name, command body)
// and returns the reply document; a thrown cmdError becomes { ok: 0, errmsg, code }.
import 'mingo/init/system';
import { Aggregator, Query } from 'mingo';
import { Binary, Double, Int32, Long, ObjectId, UUID } from 'bson';
import { cmdError, fromView, getPath, isDoc, num, project, toView, valueKey } from './values.mjs';
import { applyUpdate, seedFromFilter } from './update.mjs';
import { newCollection } from './store.mjs';

export const cursors = new Map(); // id (decimal text) -> { ns, docs }
let nextCursor = 1000n;

function nameOf(body) {
  return String(Object.values(body)[0]);
}

function nsNotFound(db, name) {
  return cmdError(26, `ns not found: ${db}.${name}`, 'NamespaceNotFound');
}

// The documents of a collection or a view, each with its plain view.
function source(store, db, name) {
  const c = store.coll(db, name);
  if (!c) return [];
  if (c.type !== 'view') return c.docs.map((doc) => ({ doc, view: toView(doc) }));
  const base = source(store, db, String(c.options.viewOn));
  const out = new Aggregator(toView(c.options.pipeline ?? [])).run(base.map((x) => x.view));
  return out.map((view) => ({ doc: fromView(view), view }));
}

function matching(store, db, name, filter, sort) {
  const items = source(store, db, name);
  const byView = new Map(items.map((x) => [x.view, x.doc]));
  let cursor = new Query(toView(filter ?? {})).find(items.map((x) => x.view));
  if (sort && Object.keys(sort).length) cursor = cursor.sort(toView(sort));
  return cursor.all().map((v) => byView.get(v));
}

function openCursor(ns, docs, batchSize, single) {
  const first = docs.slice(0, batchSize ?? 101);
  const rest = docs.slice(first.length);
  let id = 0n;
  if (rest.length && !single) {
    id = nextCursor++;
    cursors.set(String(id), { ns, docs: rest });
  }
  return { cursor: { firstBatch: first, id: Long.fromBigInt(id), ns }, ok: 1 };
}

function find(store, db, body) {
  const name = nameOf(body);
  const skip = num(body.skip) ?? 0;
  const limit = Math.abs(num(body.limit) ?? 0);
  let docs = matching(store, db, name, body.filter, body.sort).slice(skip);
  if (limit) docs = docs.slice(0, limit);
  docs = docs.map((d) => project(d, body.projection));
  return openCursor(`${db}.${name}`, docs, num(body.batchSize), body.singleBatch || num(body.limit) < 0);
}

function getMore(store, db, body) {
  const id = Long.isLong(body.getMore) ? body.getMore.toBigInt() : BigInt(num(body.getMore));
  const c = cursors.get(String(id));
  if (!c) throw cmdError(43, `cursor id ${id} not found`, 'CursorNotFound');
  const n = num(body.batchSize) || c.docs.length;
  const batch = c.docs.splice(0, n);
  let out = Long.fromBigInt(id);
  if (c.docs.length === 0) {
    cursors.delete(String(id));
    out = Long.fromNumber(0);
  }
  return { cursor: { nextBatch: batch, id: out, ns: c.ns }, ok: 1 };
}

function killCursors(store, db, body) {
  const killed = [];
  for (const id of body.cursors ?? []) {
    if (cursors.delete(String(Long.isLong(id) ? id.toBigInt() : id))) killed.push(id);
  }
  return { cursorsKilled: killed, cursorsNotFound: [], cursorsAlive: [], cursorsUnknown: [], ok: 1 };
}

function aggregate(store, db, body) {
  const name = nameOf(body);
  const pipeline = body.pipeline ?? [];
  let docs;
  if (pipeline[0]?.$collStats) {
    docs = [{ ns: `${db}.${name}`, count: new Int32(store.coll(db, name)?.docs.length ?? 0) }];
  } else {
    const items = name === '1' ? [] : source(store, db, name);
    const byView = new Map(items.map((x) => [x.view, x.doc]));
    const out = new Aggregator(toView(pipeline)).run(items.map((x) => x.view));
    docs = out.map((v) => byView.get(v) ?? fromView(v));
  }
  return openCursor(`${db}.${name}`, docs, num(body.cursor?.batchSize));
}

function count(store, db, body) {
  const name = nameOf(body);
  let docs = matching(store, db, name, body.query).slice(num(body.skip) ?? 0);
  if (num(body.limit)) docs = docs.slice(0, Math.abs(num(body.limit)));
  return { n: new Int32(docs.length), ok: 1 };
}

function distinct(store, db, body) {
  const seen = new Map();
  for (const doc of matching(store, db, nameOf(body), body.query)) {
    const v = getPath(doc, String(body.key));
    for (const x of Array.isArray(v) ? v : [v]) if (x !== undefined && !seen.has(valueKey(x))) seen.set(valueKey(x), x);
  }
  return { values: [...seen.values()], ok: 1 };
}

function writable(store, db, name) {
  const c = store.coll(db, name, true);
  if (c.type === 'view') throw cmdError(166, `Namespace ${db}.${name} is a view, not a collection`, 'CommandNotSupportedOnView');
  return c;
}

// Runs each write item; a failure becomes a write error and, when ordered, stops the rest.
function eachWrite(items, ordered, fn) {
  const writeErrors = [];
  for (let i = 0; i < items.length; i++) {
    try {
      fn(items[i], i);
    } catch (e) {
      if (e.code === undefined) throw e;
      writeErrors.push({ index: new Int32(i), code: new Int32(e.code), errmsg: e.message });
      if (ordered !== false) break;
    }
  }
  return writeErrors;
}

function withErrors(reply, writeErrors) {
  if (writeErrors.length) reply.writeErrors = writeErrors;
  return reply;
}

function insert(store, db, body) {
  const c = writable(store, db, nameOf(body));
  let n = 0;
  const errors = eachWrite(body.documents ?? [], body.ordered, (doc) => {
    const d = doc._id === undefined ? { _id: new ObjectId(), ...doc } : doc;
    store.checkUnique(db, c, d);
    c.docs.push(d);
    n++;
  });
  return withErrors({ n: new Int32(n), ok: 1 }, errors);
}

function update(store, db, body) {
  const c = writable(store, db, nameOf(body));
  let n = 0;
  let modified = 0;
  const upserted = [];
  const errors = eachWrite(body.updates ?? [], body.ordered, (u, index) => {
    const targets = matching(store, db, c.name, u.q);
    const chosen = u.multi ? targets : targets.slice(0, 1);
    if (chosen.length === 0 && u.upsert) {
      const doc = applyUpdate(seedFromFilter(u.q), u.u, true);
      const d = doc._id === undefined ? { _id: new ObjectId(), ...doc } : doc;
      store.checkUnique(db, c, d);
      c.docs.push(d);
      upserted.push({ index: new Int32(index), _id: d._id });
      n++;
      return;
    }
    for (const doc of chosen) {
      const next = applyUpdate(doc, u.u);
      store.checkUnique(db, c, next, doc);
      n++;
      const i = c.docs.indexOf(doc);
      if (valueKey(next) !== valueKey(doc)) modified++;
      c.docs[i] = next;
    }
  });
  const reply = { n: new Int32(n), nModified: new Int32(modified), ok: 1 };
  if (upserted.length) reply.upserted = upserted;
  return withErrors(reply, errors);
}

function del(store, db, body) {
  const c = writable(store, db, nameOf(body));
  let n = 0;
  const errors = eachWrite(body.deletes ?? [], body.ordered, (d) => {
    const targets = matching(store, db, c.name, d.q);
    for (const doc of num(d.limit) === 1 ? targets.slice(0, 1) : targets) {
      c.docs.splice(c.docs.indexOf(doc), 1);
      n++;
    }
  });
  return withErrors({ n: new Int32(n), ok: 1 }, errors);
}

function findAndModify(store, db, body) {
  const c = writable(store, db, nameOf(body));
  const [doc] = matching(store, db, c.name, body.query, body.sort);
  const shape = (d) => (d ? project(d, body.fields) : null);
  if (body.remove) {
    if (doc) c.docs.splice(c.docs.indexOf(doc), 1);
    return { lastErrorObject: { n: new Int32(doc ? 1 : 0) }, value: shape(doc), ok: 1 };
  }
  if (!doc) {
    if (!body.upsert) return { lastErrorObject: { n: new Int32(0), updatedExisting: false }, value: null, ok: 1 };
    const made = applyUpdate(seedFromFilter(body.query), body.update ?? {}, true);
    const d = made._id === undefined ? { _id: new ObjectId(), ...made } : made;
    store.checkUnique(db, c, d);
    c.docs.push(d);
    return { lastErrorObject: { n: new Int32(1), updatedExisting: false, upserted: d._id }, value: body.new ? shape(d) : null, ok: 1 };
  }
  const next = applyUpdate(doc, body.update ?? {});
  store.checkUnique(db, c, next, doc);
  c.docs[c.docs.indexOf(doc)] = next;
  return { lastErrorObject: { n: new Int32(1), updatedExisting: true }, value: shape(body.new ? next : doc), ok: 1 };
}

function create(store, db, body) {
  const name = nameOf(body);
  if (store.coll(db, name)) throw cmdError(48, `Collection ${db}.${name} already exists.`, 'NamespaceExists');
  const options = {};
  for (const [k, v] of Object.entries(body)) {
    if (k === 'create' || k.startsWith('$') || ['lsid', 'txnNumber', 'autocommit', 'startTransaction', 'writeConcern'].includes(k)) continue;
    options[k] = v;
  }
  const type = options.viewOn !== undefined ? 'view' : options.timeseries ? 'timeseries' : 'collection';
  store.db(db, true).set(name, newCollection(name, type, options));
  return { ok: 1 };
}

function drop(store, db, body) {
  store.db(db)?.delete(nameOf(body));
  return { ok: 1 };
}

function dropDatabase(store, db) {
  store.dbs.delete(db);
  return { ok: 1 };
}

function listCollections(store, db, body) {
  const entries = [...(store.db(db)?.values() ?? [])].map((c) => ({
    name: c.name,
    type: c.type,
    options: c.options,
    info: { readOnly: c.type === 'view', uuid: new UUID() },
    ...(c.type === 'view' ? {} : { idIndex: { v: new Int32(2), key: { _id: new Int32(1) }, name: '_id_' } }),
  }));
  const filtered = new Query(toView(body.filter ?? {})).find(entries.map(toView)).all();
  const names = new Set(filtered.map((e) => e.name));
  const docs = entries.filter((e) => names.has(e.name)).map((e) => (body.nameOnly ? { name: e.name, type: e.type } : e));
  return openCursor(`${db}.$cmd.listCollections`, docs, num(body.cursor?.batchSize));
}

function listIndexes(store, db, body) {
  const c = store.coll(db, nameOf(body));
  if (!c) throw nsNotFound(db, nameOf(body));
  return openCursor(`${db}.${c.name}`, c.indexes, num(body.cursor?.batchSize));
}

function createIndexes(store, db, body) {
  const c = writable(store, db, nameOf(body));
  const before = c.indexes.length;
  for (const spec of body.indexes ?? []) {
    const name = spec.name ?? Object.entries(spec.key).map(([k, v]) => `${k}_${num(v) ?? v}`).join('_');
    if (c.indexes.some((x) => x.name === name)) continue;
    const index = { v: new Int32(2), ...spec, name };
    if (index.unique) {
      const probe = { ...c, indexes: [index], docs: [] };
      for (const doc of c.docs) {
        store.checkUnique(db, probe, doc);
        probe.docs.push(doc);
      }
    }
    c.indexes.push(index);
  }
  return { numIndexesBefore: new Int32(before), numIndexesAfter: new Int32(c.indexes.length), ok: 1 };
}

function dropIndexes(store, db, body) {
  const c = store.coll(db, nameOf(body));
  if (!c) throw nsNotFound(db, nameOf(body));
  const which = body.index;
  c.indexes = c.indexes.filter((x) => x.name === '_id_' || (which !== '*' && x.name !== which && valueKey(x.key) !== valueKey(which)));
  return { ok: 1 };
}

function listDatabases(store, db, body) {
  const names = new Set(['admin', 'config', 'local']);
  for (const [name, colls] of store.dbs) if (colls.size) names.add(name);
  const databases = [...names].sort().map((name) =>
    body.nameOnly ? { name } : { name, sizeOnDisk: new Double(8192), empty: !store.db(name)?.size },
  );
  return { databases, totalSize: new Double(8192 * databases.length), ok: 1 };
}

// Commands that change data, refused on a replica-set member that is not primary yet.
export const writeCommands = new Set([
  'insert', 'update', 'delete', 'findAndModify', 'findandmodify', 'create', 'drop', 'dropDatabase',
  'createIndexes', 'dropIndexes',
]);

export const handlers = {
  find, getMore, killCursors, aggregate, count, distinct, insert, update, delete: del, findAndModify,
  findandmodify: findAndModify, create, drop, dropDatabase, listCollections, listIndexes, createIndexes,
  dropIndexes, listDatabases,
  ping: () => ({ ok: 1 }),
  endSessions: () => ({ ok: 1 }),
  killAllSessions: () => ({ ok: 1 }),
  buildInfo: () => buildInfo(),
  buildinfo: () => buildInfo(),
  getParameter: () => ({ featureCompatibilityVersion: { version: '8.0' }, ok: 1 }),
  hostInfo: () => ({ system: { hostname: 'localhost', numCores: new Int32(1) }, ok: 1 }),
  whatsmyuri: () => ({ you: '127.0.0.1:0', ok: 1 }),
  connectionStatus: () => ({ authInfo: { authenticatedUsers: [], authenticatedUserRoles: [] }, ok: 1 }),
  dbStats: (store, db) => ({ db, collections: new Int32(store.db(db)?.size ?? 0), ok: 1 }),
};

export const VERSION = '8.0.4';

function buildInfo() {
  return {
    version: VERSION,
    versionArray: VERSION.split('.').map((x) => new Int32(Number(x))).concat([new Int32(0)]),
    gitVersion: 'brume-test-peer',
    bits: new Int32(64),
    maxBsonObjectSize: new Int32(16 * 1024 * 1024),
    ok: 1,
  };
}

export { Binary };
