// Typed BSON values kept as the client sent them, and the plain view of them that mingo
// queries, sorts and aggregates. Numbers of every width become JS numbers in the view;
// kinds JS has no value for become tagged strings that compare the way the server orders
// them within their kind.
import { Binary, BSON, BSONRegExp, Decimal128, Double, Int32, Long, MaxKey, MinKey, ObjectId, Timestamp } from 'bson';

const TAG = '\u0000';

export function isDoc(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) && !(v instanceof Date) && !v._bsontype;
}

export function num(v) {
  if (v == null) return undefined;
  if (typeof v === 'number') return v;
  if (typeof v === 'bigint') return Number(v);
  if (v instanceof Long) return v.toNumber();
  if (v instanceof Int32 || v instanceof Double) return v.valueOf();
  if (v instanceof Decimal128) return Number.parseFloat(v.toString());
  if (typeof v === 'boolean') return v ? 1 : 0;
  return undefined;
}

export function toView(v) {
  if (v === undefined || v === null) return v;
  if (Array.isArray(v)) return v.map(toView);
  if (v instanceof Date || typeof v !== 'object') return typeof v === 'bigint' ? Number(v) : v;
  switch (v._bsontype) {
    case 'Int32':
    case 'Double':
    case 'Long':
    case 'Decimal128':
      return num(v);
    case 'ObjectId':
      return `${TAG}oid:${v.toHexString()}`;
    case 'BSONRegExp':
      return new RegExp(v.pattern, v.options.replace(/[^gimsuy]/g, ''));
    case 'Binary':
      return `${TAG}bin:${v.sub_type}:${Buffer.from(v.buffer).toString('base64')}`;
    case 'Timestamp':
      return `${TAG}ts:${String(v.t).padStart(10, '0')}:${String(v.i).padStart(10, '0')}`;
    case 'MinKey':
      return `${TAG}min`;
    case 'MaxKey':
      return `${TAG}max`;
    case undefined: {
      const out = {};
      for (const [k, x] of Object.entries(v)) out[k] = toView(x);
      return out;
    }
    default:
      return `${TAG}${v._bsontype}:${JSON.stringify(v)}`;
  }
}

// Back from a view value made by an aggregation: integral numbers within 32 bits become
// Int32, other numbers Double, tagged strings their kinds again.
export function fromView(v) {
  if (v === undefined || v === null) return v;
  if (Array.isArray(v)) return v.map(fromView);
  if (typeof v === 'number') return Number.isInteger(v) && Math.abs(v) < 2 ** 31 ? new Int32(v) : new Double(v);
  if (typeof v === 'string' && v.startsWith(TAG)) {
    const [kind, ...rest] = v.slice(1).split(':');
    const body = rest.join(':');
    if (kind === 'oid') return ObjectId.createFromHexString(body);
    if (kind === 'bin') return new Binary(Buffer.from(rest.slice(1).join(':'), 'base64'), Number(rest[0]));
    if (kind === 'ts') return new Timestamp({ t: Number(rest[0]), i: Number(rest[1]) });
    if (kind === 'min') return new MinKey();
    if (kind === 'max') return new MaxKey();
    return v;
  }
  if (v instanceof RegExp) return new BSONRegExp(v.source, v.flags);
  if (v instanceof Date || typeof v !== 'object') return v;
  if (v._bsontype) return v;
  const out = {};
  for (const [k, x] of Object.entries(v)) out[k] = fromView(x);
  return out;
}

// The identity of a value for unique indexes and distinct: numbers of any width compare
// by value, everything else by its canonical Extended JSON.
export function valueKey(v) {
  const n = num(v);
  if (n !== undefined && typeof v !== 'boolean') return `n:${n}`;
  if (v === undefined) return 'null';
  return BSON.EJSON.stringify({ v }, { relaxed: false });
}

export function clone(doc) {
  return BSON.deserialize(BSON.serialize(doc), { promoteValues: false, bsonRegExp: true });
}

export function getPath(doc, path) {
  let cur = doc;
  for (const part of path.split('.')) {
    if (cur === null || typeof cur !== 'object') return undefined;
    cur = cur[part];
  }
  return cur;
}

function parentOf(doc, path, create) {
  const parts = path.split('.');
  let cur = doc;
  for (const part of parts.slice(0, -1)) {
    if (cur[part] === undefined || cur[part] === null) {
      if (!create) return [undefined, parts.at(-1)];
      cur[part] = {};
    }
    cur = cur[part];
    if (typeof cur !== 'object') throw cmdError(28, `Cannot create field in element ${JSON.stringify(cur)}`, 'PathNotViable');
  }
  return [cur, parts.at(-1)];
}

export function setPath(doc, path, value) {
  const [parent, key] = parentOf(doc, path, true);
  parent[key] = value;
}

export function unsetPath(doc, path) {
  const [parent, key] = parentOf(doc, path, false);
  if (parent === undefined) return;
  if (Array.isArray(parent)) parent[Number(key)] = null;
  else delete parent[key];
}

export function cmdError(code, errmsg, codeName) {
  const e = new Error(errmsg);
  e.code = code;
  e.codeName = codeName;
  return e;
}

// find's projection on typed documents: inclusion or exclusion of top-level and dotted
// fields; _id is kept unless excluded by name.
export function project(doc, projection) {
  if (!projection || Object.keys(projection).length === 0) return doc;
  const entries = Object.entries(projection).map(([k, v]) => [k, num(v) ?? (v ? 1 : 0)]);
  // { _id: 1 } alone is an inclusion: only the _id comes back.
  const inclusion = entries.some(([k, v]) => k !== '_id' && v) || entries.every(([k, v]) => k === '_id' && v);
  const idOff = entries.some(([k, v]) => k === '_id' && !v);
  if (!inclusion) {
    const out = clone(doc);
    for (const [k] of entries) unsetPath(out, k);
    return out;
  }
  const out = {};
  if (!idOff && doc._id !== undefined) out._id = doc._id;
  for (const [k, v] of entries) {
    if (!v || k === '_id') continue;
    const value = getPath(doc, k);
    if (value !== undefined) setPath(out, k, value);
  }
  // Members keep the stored order, as a server returns them.
  const ordered = {};
  for (const k of Object.keys(doc)) if (k in out) ordered[k] = out[k];
  return ordered;
}
