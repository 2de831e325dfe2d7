import { describe, expect, it } from 'vitest';
import type { DBObject } from '@/api/gen/types';
import { filterObjects, kindChips, objectKey, spansSchemas } from './objectModel';

const obj = (over: Partial<DBObject>): DBObject => ({ kind: 'function', schema: 'public', name: 'f', summary: '', table: '', values: null, definition: '', ...over });

describe('object list', () => {
  it.each([
    ['postgres', ['all', 'function', 'procedure', 'trigger', 'enum', 'sequence']],
    ['', ['all', 'function', 'procedure', 'trigger', 'enum', 'sequence']],
    ['sqlite', ['all', 'trigger']],
    ['duckdb', ['all', 'function', 'procedure', 'trigger']],
    ['mariadb', ['all', 'function', 'procedure', 'trigger']],
  ])('chips for %s', (kind, chips) => expect(kindChips(kind)).toEqual(chips));

  it('finds an enum by a label but not by words of a definition', () => {
    const list = [obj({ kind: 'enum', name: 'mood', values: ['happy', 'sad'], definition: 'CREATE TYPE mood' }), obj({ name: 'calc', definition: 'SELECT happy_path()' })];
    expect(filterObjects(list, 'all', ' HAPPY ').map((o) => o.name)).toEqual(['mood']);
    expect(filterObjects(list, 'function', '').map((o) => o.name)).toEqual(['calc']);
    expect(filterObjects(list, 'all', 'select')).toEqual([]);
  });

  it('keys overloads apart and prefixes schemas only across several', () => {
    expect(objectKey(obj({ summary: '(a integer)' }))).not.toBe(objectKey(obj({ summary: '(a text)' })));
    expect(spansSchemas([obj({}), obj({ schema: 'public' })])).toBe(false);
    expect(spansSchemas([obj({}), obj({ schema: 'app' })])).toBe(true);
  });
});
