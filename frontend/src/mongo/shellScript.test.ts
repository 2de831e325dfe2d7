import { describe, expect, it } from 'vitest';
import { collectionAccessor, resultLabel, splitShellScript, statementAt } from './shellScript';

const texts = (s: string) => splitShellScript(s).map((x) => x.text);

describe('splitShellScript', () => {
  it.each([
    ['db.a.find()\ndb.b.find()', ['db.a.find()', 'db.b.find()']],
    ['db.a.find()\n  .limit(5)\ndb.b.find()', ['db.a.find()\n  .limit(5)', 'db.b.find()']],
    ['db.a.find({\n  x: 1\n})', ['db.a.find({\n  x: 1\n})']],
    ["db.a.find({ s: 'x;y' }); db.b.find()", ["db.a.find({ s: 'x;y' })", 'db.b.find()']],
    ['db.a.find()\n// note\ndb.b.find()', ['db.a.find()', 'db.b.find()']],
    ['db.a.find({ n: /a;b/ })', ['db.a.find({ n: /a;b/ })']],
    ['db.a.find()\n/* c */\n.limit(1)', ['db.a.find()\n/* c */\n.limit(1)']],
    ['db.a.find({ n: /ab\n}); db.b.find()', ['db.a.find({ n: /ab\n})', 'db.b.find()']],
    ['x = 4/2; y', ['x = 4/2', 'y']],
    ['', []],
    [';;; // only\n', []],
  ])('%j', (script, want) => {
    expect(texts(script)).toEqual(want);
  });

  it('gives offsets of the statement text', () => {
    const script = '  db.a.find() ;\n db.b.find()';
    const spans = splitShellScript(script);
    expect(spans.map((s) => script.slice(s.from, s.to))).toEqual(['db.a.find()', 'db.b.find()']);
  });
});

describe('statementAt', () => {
  const script = '// lead\ndb.a.find();\n\ndb.b.find()';
  const a = script.indexOf('db.a');
  const b = script.indexOf('db.b');
  it.each([
    ['inside the first', a + 3, 'db.a.find()'],
    ['right after its semicolon', script.indexOf(';') + 1, 'db.a.find()'],
    ['between the two', b - 1, 'db.a.find()'],
    ['inside the second', b + 2, 'db.b.find()'],
    ['after the last', script.length, 'db.b.find()'],
    ['in the leading comment', 2, 'db.a.find()'],
  ])('%s', (_name, cursor, want) => {
    expect(statementAt(script, cursor)?.text).toBe(want);
  });
  it('gives none without statements', () => {
    expect(statementAt('// nothing', 3)).toBeNull();
  });
});

describe('collectionAccessor and resultLabel', () => {
  it.each([
    ['users', 'db.users'],
    ['my-coll', "db.getCollection('my-coll')"],
    ["it's", "db.getCollection('it\\'s')"],
    ['a\\b', "db.getCollection('a\\\\b')"],
  ])('%s', (name, want) => expect(collectionAccessor(name)).toBe(want));

  it.each([
    ['db.users.find({})', 'find'],
    ["db.getCollection('x').find()", 'getCollection'],
    ['db.runCommand({ ping: 1 })', 'runCommand'],
    ['db . users . countDocuments ( )', 'countDocuments'],
    ['nothing here', 'shell'],
  ])('%s', (statement, want) => expect(resultLabel(statement)).toBe(want));
});
