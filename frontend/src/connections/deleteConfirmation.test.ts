import { describe, expect, it } from 'vitest';
import { overDefaults } from './connectionUrl';
import { confirmationMatches, confirmationPhrases, deleteTargetSummary, normalizeConfirmation } from './deleteConfirmation';

const one = (name: string, database = '') => [{ name, database }];
const many = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `c${i}`, database: '' }));

describe('typed confirmation', () => {
  it.each([
    ['name with blank runs and case', one('Orders  DB', 'orders'), 'orders db', true],
    ['the database', one('Orders  DB', 'orders'), 'orders', true],
    ['the database in capitals', one('Orders  DB', 'orders'), 'ORDERS', true],
    ['surrounding blanks and tabs', one('Prod', ''), ' \tPROD\n', true],
    ['Unicode blanks between words (NBSP, ideographic space)', one('Sales DB', ''), 'sales\u00a0\u3000db', true],
    ['U+0085 is white space', one('a b', ''), 'a\u0085b', true],
    ['U+FEFF is not white space', one('ab', ''), '\ufeffab', false],
    ['simple folding: Greek final sigma', one('ΣΟΦΙΑ', ''), 'σοφια', true],
    ['simple folding: Kelvin sign folds to k', one('kiln', ''), '\u212Ailn', true],
    ['simple folding: Cyrillic', one('БАЗА', ''), 'база', true],
    ['full folding is not used: ß does not match ss', one('straße', ''), 'STRASSE', false],
    ['simple folding: capital sharp s folds to ß', one('straße', ''), 'STRA\u1E9EE', true],
    ['empty text', one('x', ''), '   ', false],
    ['a prefix', one('orders', ''), 'order', false],
    ['three connections', many(3), 'Delete 3  Connections', true],
    ['three connections, wrong count', many(3), 'delete 2 connections', false],
    ['several: a name is not enough', many(2), 'c0', false],
  ])('%s', (_name, conns, typed, ok) => {
    expect(confirmationMatches(conns, typed)).toBe(ok);
  });

  it('a database equal to the name ignoring case is not offered twice', () => {
    expect(confirmationPhrases(one(' Orders ', 'ORDERS'))).toEqual({ phrase: 'Orders', database: null });
    expect(confirmationPhrases(one('Orders  DB', ' orders '))).toEqual({ phrase: 'Orders  DB', database: 'orders' });
    expect(confirmationPhrases(many(2)).phrase).toBe('delete 2 connections');
  });

  it('normalises by splitting at white space and folding', () => {
    expect(normalizeConfirmation('  A\t\tB  ')).toBe('a b');
  });
});

describe('deleteTargetSummary', () => {
  it.each([
    [{ kind: 'postgres', host: 'h', port: 5432, database: 'd' }, 'PostgreSQL · h:5432/d'],
    [{ kind: 'mysql', host: '', port: 0, database: 'd' }, 'MySQL · d'],
    [{ kind: 'redis', host: '', port: 0, database: '' }, 'Redis'],
    [{ kind: 'sqlite', filePath: '' }, 'SQLite · SQLite file'],
    [{ kind: 'duckdb', filePath: '' }, 'DuckDB · in-memory'],
    [{ kind: 'oracle', host: 'o', port: 0 }, 'oracle · o'],
  ])('%j reads %s', (fields, text) => expect(deleteTargetSummary(overDefaults(fields))).toBe(text));
});
