import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { TableStructure } from '@/api/gen/types';
import { initialState, useAppStore } from '@/store/appStore';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { ConfirmHost } from '@/app/StoreHosts';
import { preview } from '@/writes/testPreviews';
import { TableStructureView } from './TableStructureView';

const structure = (f: Partial<TableStructure> = {}): TableStructure => ({
  schema: 'shop',
  name: 'orders',
  type: 'table',
  columns: [
    { position: 1, name: 'id', type: 'int', nullable: false, default: null, primaryKey: true, autoIncrement: true, comment: '' },
    { position: 2, name: 'status', type: 'varchar(20)', nullable: true, default: "'new'", primaryKey: false, autoIncrement: false, comment: '' },
  ],
  indexes: [{ name: 'PRIMARY', columns: ['id'], unique: true, primary: true, method: 'BTREE', definition: '' }],
  foreignKeys: [],
  triggers: [],
  info: { engine: 'InnoDB', rowCount: 10, avgRowLength: 100, dataBytes: 16384, indexBytes: 0, totalBytes: 16384, freeBytes: 0, autoIncrement: 11, comment: '' },
  ddl: 'CREATE TABLE `orders` (...)',
  ...f,
});

beforeEach(() => {
  useAppStore.setState(initialState());
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});
afterEach(cleanup);

async function mount(s: TableStructure, handlers: Record<string, (...a: never[]) => unknown> = {}) {
  const backend = fakeBackend({ 'ClientService.GetTableStructure': () => s, ...handlers });
  render(
    <>
      <TableStructureView sessionKey="conn:a" database="shop" schema="shop" table="orders" dialect="mariadb" />
      <ConfirmHost />
    </>,
  );
  await act(flush);
  await act(flush);
  return backend;
}
const runs = (b: ReturnType<typeof fakeBackend>) => b.calls.filter((c) => c.name === 'ClientService.ExecuteQuery').map((c) => c.args[2]);

describe('TableStructureView', () => {
  it('marks generated columns and shows no default where a NOT NULL column has none', async () => {
    const columns = [
      ...structure().columns,
      { position: 3, name: 'note', type: 'text', nullable: true, default: null, primaryKey: false, autoIncrement: false, comment: '' },
      { position: 4, name: 'code', type: 'text', nullable: false, default: null, primaryKey: false, autoIncrement: false, comment: '' },
      { position: 5, name: 'name_upper', type: 'text', nullable: true, default: 'GENERATED ALWAYS AS (upper(name)) STORED', primaryKey: false, autoIncrement: false, comment: '' },
    ];
    await mount(structure({ columns }));
    const rows = [...document.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].slice(1, 5).map((td) => td.textContent));
    expect(rows).toEqual([
      ['idAUTO', 'int', 'NO', ''],
      ['status', 'varchar(20)', 'YES', "'new'"],
      ['note', 'text', 'YES', 'NULL'],
      ['code', 'text', 'NO', ''],
      ['name_upperGENERATED', 'text', 'YES', 'GENERATED ALWAYS AS (upper(name)) STORED'],
    ]);
  });

  it('drops a column after the confirmation and reloads', async () => {
    const backend = await mount(structure(), { 'ClientService.ExecuteQuery': () => ({ results: [], durationMs: 1, entryId: 3 }) });
    fireEvent.click(screen.getByLabelText('Drop status'));
    expect(await screen.findByText('Drop column “status”?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Drop Column' }));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(runs(backend)).toEqual(['ALTER TABLE `orders` DROP COLUMN `status`;']);
    expect(backend.count('ClientService.GetTableStructure')).toBe(2);
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind: 'success', title: 'Dropped column status' });
    expect(useAppStore.getState().changesVersion['conn:a']).toBe(1);
  });

  it('hands the statement to the review on a protected connection; a closed review runs nothing more', async () => {
    const backend = await mount(structure(), {
      'ClientService.ExecuteQuery': () => {
        throw new Error('brume:needs-preview review first');
      },
      'ClientService.PreviewWrite': () => preview(),
    });
    fireEvent.click(screen.getByRole('tab', { name: 'Info' }));
    fireEvent.change(screen.getByLabelText('Auto Increment'), { target: { value: '500' } });
    fireEvent.click(screen.getByRole('button', { name: 'Set' }));
    const dialog = await screen.findByRole('dialog');
    expect(backend.calls.find((c) => c.name === 'ClientService.PreviewWrite')!.args[2]).toEqual({ sql: 'ALTER TABLE `orders` AUTO_INCREMENT = 500;', changeSet: null });
    fireEvent.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!);
    await act(flush);
    expect(useAppStore.getState().toasts).toEqual([]);
  });

  it.each(['0', '1.5'])('refuses the auto-increment %s', async (v) => {
    const backend = await mount(structure());
    fireEvent.click(screen.getByRole('tab', { name: 'Info' }));
    fireEvent.change(screen.getByLabelText('Auto Increment'), { target: { value: v } });
    fireEvent.keyDown(screen.getByLabelText('Auto Increment'), { key: 'Enter' });
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind: 'error', title: 'Auto-increment must be a positive integer' });
    expect(runs(backend)).toEqual([]);
  });

  it('offers no changes on a view', async () => {
    await mount(structure({ type: 'VIEW' }));
    expect(screen.queryByRole('button', { name: 'Add Column' })).toBeNull();
    expect(screen.queryByLabelText('Edit status')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Indexes 1' }));
    expect(screen.queryByRole('button', { name: 'Add Index' })).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Info' }));
    expect(screen.queryByLabelText('Auto Increment')).toBeNull();
  });
});
