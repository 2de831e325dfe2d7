// Update documents applied to typed documents: replacement, the field operators, and
// pipelines (through mingo).
import 'mingo/init/system';
import { Aggregator, Query } from 'mingo';
import { Double, Int32, Long } from 'bson';
import { clone, cmdError, fromView, getPath, isDoc, num, setPath, toView, unsetPath, valueKey } from './values.mjs';

function arith(a, b, op) {
  const x = num(a) ?? 0;
  const y = num(b);
  if (y === undefined) throw cmdError(14, 'Cannot increment with non-numeric argument', 'TypeMismatch');
  if (a !== undefined && num(a) === undefined) {
    throw cmdError(14, 'Cannot apply $inc to a value of non-numeric type', 'TypeMismatch');
  }
  const r = op === '*' ? x * y : x + y;
  const wide = a instanceof Long || b instanceof Long;
  const dbl = a instanceof Double || b instanceof Double || typeof a === 'number' || !Number.isInteger(r);
  if (dbl) return new Double(r);
  if (wide || Math.abs(r) >= 2 ** 31) return Long.fromNumber(r);
  return new Int32(r);
}

function compareValues(a, b) {
  const va = toView(a);
  const vb = toView(b);
  return va < vb ? -1 : va > vb ? 1 : 0;
}

const operators = {
  $set: (doc, path, v) => setPath(doc, path, v),
  $setOnInsert: (doc, path, v, insert) => insert && setPath(doc, path, v),
  $unset: (doc, path) => unsetPath(doc, path),
  $inc: (doc, path, v) => setPath(doc, path, arith(getPath(doc, path), v, '+')),
  $mul: (doc, path, v) => setPath(doc, path, arith(getPath(doc, path), v, '*')),
  $min: (doc, path, v) => {
    const cur = getPath(doc, path);
    if (cur === undefined || compareValues(v, cur) < 0) setPath(doc, path, v);
  },
  $max: (doc, path, v) => {
    const cur = getPath(doc, path);
    if (cur === undefined || compareValues(v, cur) > 0) setPath(doc, path, v);
  },
  $rename: (doc, path, v) => {
    const cur = getPath(doc, path);
    if (cur === undefined) return;
    unsetPath(doc, path);
    setPath(doc, String(v), cur);
  },
  $currentDate: (doc, path) => setPath(doc, path, new Date()),
  $push: (doc, path, v) => {
    const arr = getPath(doc, path) ?? [];
    if (!Array.isArray(arr)) throw cmdError(2, `The field '${path}' must be an array`, 'BadValue');
    const items = isDoc(v) && Array.isArray(v.$each) ? v.$each : [v];
    setPath(doc, path, [...arr, ...items]);
  },
  $addToSet: (doc, path, v) => {
    const arr = getPath(doc, path) ?? [];
    if (!Array.isArray(arr)) throw cmdError(2, `Cannot apply $addToSet to non-array field '${path}'`, 'BadValue');
    const items = isDoc(v) && Array.isArray(v.$each) ? v.$each : [v];
    const seen = new Set(arr.map(valueKey));
    const out = [...arr];
    for (const item of items) if (!seen.has(valueKey(item))) out.push(item), seen.add(valueKey(item));
    setPath(doc, path, out);
  },
  $pop: (doc, path, v) => {
    const arr = getPath(doc, path);
    if (!Array.isArray(arr)) return;
    setPath(doc, path, num(v) === -1 ? arr.slice(1) : arr.slice(0, -1));
  },
  $pull: (doc, path, v) => {
    const arr = getPath(doc, path);
    if (!Array.isArray(arr)) return;
    const match = isDoc(v) ? (x) => new Query(toView(v)).test(toView(x)) : (x) => valueKey(x) === valueKey(v);
    setPath(doc, path, arr.filter((x) => !match(x)));
  },
};

function sameId(a, b) {
  return valueKey(a) === valueKey(b);
}

function immutableId() {
  return cmdError(66, "Performing an update on the path '_id' would modify the immutable field '_id'", 'ImmutableField');
}

// The document after the update; insert tells an upsert's new document ($setOnInsert).
export function applyUpdate(doc, update, insert = false) {
  if (Array.isArray(update)) {
    const [out] = new Aggregator(toView(update)).run([toView(doc)]);
    const typed = fromView(out);
    if (doc._id !== undefined && !sameId(typed._id, doc._id)) throw immutableId();
    return typed;
  }
  const keys = Object.keys(update);
  if (keys.length === 0 || !keys[0].startsWith('$')) {
    if (keys.some((k) => k.startsWith('$'))) throw cmdError(9, 'Unknown modifier in a replacement document', 'FailedToParse');
    if (update._id !== undefined && doc._id !== undefined && !sameId(update._id, doc._id)) throw immutableId();
    const out = doc._id !== undefined ? { _id: doc._id } : {};
    for (const [k, v] of Object.entries(update)) if (k !== '_id') out[k] = v;
    return out;
  }
  const out = clone(doc);
  for (const [op, fields] of Object.entries(update)) {
    const fn = operators[op];
    if (!fn) throw cmdError(9, `Unknown modifier: ${op}. Expected a valid update modifier or pipeline-style update specified as an array`, 'FailedToParse');
    if (!isDoc(fields)) throw cmdError(9, `Modifiers operate on fields but we found type ${typeof fields} instead.`, 'FailedToParse');
    for (const [path, v] of Object.entries(fields)) {
      if ((path === '_id' || path.startsWith('_id.')) && op !== '$setOnInsert' && !(insert && op === '$set')) {
        if (op !== '$set' || !sameId(v, doc._id)) throw immutableId();
      }
      fn(out, path, v, insert);
    }
  }
  return out;
}

// The equality members of a filter, as the base of an upserted document.
export function seedFromFilter(filter) {
  const out = {};
  for (const [k, v] of Object.entries(filter ?? {})) {
    if (k.startsWith('$')) continue;
    if (isDoc(v) && Object.keys(v).some((x) => x.startsWith('$'))) {
      if (v.$eq !== undefined) setPath(out, k, v.$eq);
      continue;
    }
    setPath(out, k, v);
  }
  return out;
}
