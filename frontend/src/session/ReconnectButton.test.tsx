import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import { ReconnectButton } from './ReconnectButton';

beforeEach(() => useAppStore.setState(initialState()));
afterEach(cleanup);

describe('ReconnectButton', () => {
  it.each([
    ['instance:pg1', 'openInstance', 'pg1'],
    ['docker:abc:1', 'connectDocker', 'abc:1'],
    ['conn:42', 'connectSaved', '42'],
  ] as const)('%s calls %s without opening a tab', (key, action, id) => {
    const spies = { openInstance: vi.fn(), connectDocker: vi.fn(), connectSaved: vi.fn() };
    useAppStore.setState(spies);
    render(<ReconnectButton sessionKey={key} />);
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    for (const [name, spy] of Object.entries(spies)) {
      if (name === action) expect(spy).toHaveBeenCalledWith(id, false);
      else expect(spy).not.toHaveBeenCalled();
    }
  });

  it('spins while the key is connecting', () => {
    render(<ReconnectButton sessionKey="conn:1" />);
    expect((screen.getByRole('button', { name: 'Reconnect' }) as HTMLButtonElement).disabled).toBe(false);
    act(() => useAppStore.setState({ connecting: { 'conn:1': true } }));
    expect((screen.getByRole('button', { name: 'Reconnect' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
