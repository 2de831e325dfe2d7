// The databases of the peer: collections of typed documents, views and their indexes, kept
// in memory and, with a data folder, written to one file per database after every change.
import fs from 'node:fs';
import path from 'node:path';
import { BSON } from 'bson';
import { clone, valueKey, getPath, cmdError } from './values.mjs';

const { EJSON } = BSON;

export function newCollection(name, type = 'collection', options = {}) {
  const indexes = type === 'view' ? [] : [{ v: 2, key: { _id: 1 }, name: '_id_' }];
  return { name, type, options, indexes, docs: [] };
}

export class Store {
  constructor(dbpath) {
    this.dbpath = dbpath;
    this.dbs = new Map(); // name -> Map(collection name -> collection)
    this.meta = { replSetConfig: null };
    if (dbpath) this.load();
  }

  load() {
    fs.mkdirSync(this.dbpath, { recursive: true });
    for (const file of fs.readdirSync(this.dbpath)) {
      const full = path.join(this.dbpath, file);
      if (file === 'peer-meta.json') {
        this.meta = EJSON.parse(fs.readFileSync(full, 'utf8'), { relaxed: false });
        continue;
      }
      if (!file.endsWith('.db.json')) continue;
      const saved = EJSON.parse(fs.readFileSync(full, 'utf8'), { relaxed: false });
      const colls = new Map();
      for (const c of saved.collections) colls.set(c.name, retype(c));
      this.dbs.set(saved.name, colls);
    }
  }

  // Writes the databases named (all when none) to the data folder.
  save(names) {
    if (!this.dbpath) return;
    const all = names ?? [...this.dbs.keys()];
    for (const name of all) {
      const file = path.join(this.dbpath, `${encodeURIComponent(name)}.db.json`);
      const colls = this.dbs.get(name);
      if (!colls || colls.size === 0) {
        fs.rmSync(file, { force: true });
        continue;
      }
      const text = EJSON.stringify({ name, collections: [...colls.values()] }, { relaxed: false });
      fs.writeFileSync(`${file}.tmp`, text);
      fs.renameSync(`${file}.tmp`, file);
    }
    fs.writeFileSync(path.join(this.dbpath, 'peer-meta.json'), EJSON.stringify(this.meta, { relaxed: false }));
  }

  db(name, create = false) {
    let d = this.dbs.get(name);
    if (!d && create) {
      d = new Map();
      this.dbs.set(name, d);
    }
    return d;
  }

  coll(db, name, create = false) {
    const d = this.db(db, create);
    let c = d?.get(name);
    if (!c && create) {
      c = newCollection(name);
      d.set(name, c);
    }
    return c;
  }

  // A copy for a transaction, committed by replacing this store's databases.
  snapshot() {
    const copy = new Store(null);
    for (const [name, colls] of this.dbs) {
      const m = new Map();
      for (const [cn, c] of colls) m.set(cn, { ...c, indexes: [...c.indexes], docs: c.docs.map(clone) });
      copy.dbs.set(name, m);
    }
    return copy;
  }

  // Unique-index check of doc against the other documents of the collection.
  checkUnique(db, c, doc, except) {
    for (const index of c.indexes) {
      if (!(index.name === '_id_' || index.unique)) continue;
      const fields = Object.keys(index.key);
      const key = fields.map((f) => valueKey(getPath(doc, f))).join('|');
      for (const other of c.docs) {
        if (other === except || other === doc) continue;
        if (fields.map((f) => valueKey(getPath(other, f))).join('|') === key) {
          const shown = fields.map((f) => `${f}: ${EJSON.stringify(getPath(doc, f) ?? null)}`).join(', ');
          throw cmdError(11000, `E11000 duplicate key error collection: ${db}.${c.name} index: ${index.name} dup key: { ${shown} }`, 'DuplicateKey');
        }
      }
    }
  }
}

function retype(c) {
  return { ...c, docs: c.docs.map(clone) };
}
