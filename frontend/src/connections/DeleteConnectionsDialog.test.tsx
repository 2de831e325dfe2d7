import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Connection } from '@/api/gen/types';
import { fakeBackend } from '@/test/fakeBackend';
import { overDefaults } from './connectionUrl';
import { DeleteConnectionsDialog } from './DeleteConnectionsDialog';
import { freshStoreEachTest, settle } from './screenTest';

const conns = [
  overDefaults({ id: 'a', name: 'Alpha', env: 'production' }),
  overDefaults({ id: 'b', name: 'Beta' }),
  overDefaults({ id: 'c', name: 'Gamma' }),
];

function Batch({ onDeleted }: { onDeleted: (ids: string[]) => void }) {
  const [batch, setBatch] = useState<Connection[]>(conns);
  return <DeleteConnectionsDialog connections={batch} activeKeys={new Set(['conn:b'])} onRemoveFromBatch={(id) => setBatch((b) => b.filter((c) => c.id !== id))} onClose={() => {}} onDeleted={onDeleted} />;
}

freshStoreEachTest();

describe('DeleteConnectionsDialog', () => {
  it('without authentication it is typed-only; removing one changes the phrase and the title', async () => {
    const backend = fakeBackend({ 'ConnectionService.CanAuthenticate': () => false, 'ConnectionService.DeleteConnections': () => 2 });
    const onDeleted = vi.fn();
    render(<Batch onDeleted={onDeleted} />);
    await settle();
    expect(screen.queryByRole('radio', { name: 'Type to Confirm' })).toBeNull();
    expect(screen.getByText('Delete 3 Connections?')).toBeTruthy();
    expect(screen.getByText(/currently active connection will be disconnected/)).toBeTruthy();
    const field = screen.getByLabelText('Confirmation');
    fireEvent.change(field, { target: { value: 'delete 3 connections' } });
    expect((screen.getByRole('button', { name: 'Delete 3 Connections' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Keep Gamma' }));
    expect(screen.getByText('Delete 2 Connections?')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Delete 2 Connections' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'Delete  2 CONNECTIONS' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(backend.calls.find((c) => c.name === 'ConnectionService.DeleteConnections')!.args).toEqual([['a', 'b'], 'typed', 'Delete  2 CONNECTIONS']);
    expect(onDeleted).toHaveBeenCalledWith(['a', 'b']);
  });

  it('a cancelled password prompt shows the cancellation and keeps the dialog; typed mode then works', async () => {
    let calls = 0;
    fakeBackend({
      'ConnectionService.CanAuthenticate': () => true,
      'ConnectionService.DeleteConnections': () => {
        calls++;
        if (calls === 1) throw new Error('brume:auth-cancelled Authentication was cancelled; nothing was deleted');
        return 1;
      },
    });
    const onDeleted = vi.fn();
    render(<DeleteConnectionsDialog connections={[overDefaults({ id: 'o', name: 'Orders  DB', database: 'orders' })]} activeKeys={new Set()} onClose={() => {}} onDeleted={onDeleted} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Delete with Password' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Authentication was cancelled. Try again or switch to typing to confirm.');
    fireEvent.click(screen.getByRole('radio', { name: 'Type to Confirm' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('orders')).toBeTruthy(); // the database is offered too
    fireEvent.change(screen.getByLabelText('Confirmation'), { target: { value: 'ORDERS' } });
    fireEvent.click(screen.getByRole('button', { name: 'Delete Connection' }));
    await settle();
    expect(onDeleted).toHaveBeenCalledWith(['o']);
  });
});
