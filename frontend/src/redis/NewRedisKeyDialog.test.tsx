import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import { fakeBackend, flush } from '@/test/fakeBackend';
import { NewRedisKeyDialog } from './NewRedisKeyDialog';

beforeEach(() => useAppStore.setState(initialState()));
afterEach(cleanup);

describe('NewRedisKeyDialog', () => {
  it('creates a sorted set with a blank score and an expiry, then opens it', async () => {
    const backend = fakeBackend({ 'ClientService.RunRedisCommands': () => ({ results: [], entryId: 3 }) });
    const created = vi.fn();
    render(<NewRedisKeyDialog sessionKey="conn:r1" database="2" onClose={() => {}} onCreated={created} />);
    fireEvent.change(screen.getByLabelText('Key'), { target: { value: '  board  ' } });
    fireEvent.change(screen.getByLabelText('Type'), { target: { value: 'zset' } });
    fireEvent.change(screen.getByLabelText('Initial score'), { target: { value: ' ' } });
    fireEvent.change(screen.getByLabelText('Initial member'), { target: { value: 'ada' } });
    const ttl = screen.getByLabelText('TTL (seconds, optional)') as HTMLInputElement;
    fireEvent.change(ttl, { target: { value: '9x0.' } });
    expect(ttl.value).toBe('90');
    fireEvent.click(screen.getByRole('button', { name: 'Create Key' }));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(backend.calls[0].args).toEqual(['conn:r1', '2', [['ZADD', 'board', '0', 'ada'], ['EXPIRE', 'board', '90']], null]);
    expect(created).toHaveBeenCalledWith('board');
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Key created', detail: 'board' });
  });

  it('shows the server refusal and stays open', async () => {
    fakeBackend({
      'ClientService.RunRedisCommands': () => {
        throw new Error('WRONGTYPE Operation against a key holding the wrong kind of value');
      },
    });
    const created = vi.fn();
    render(<NewRedisKeyDialog sessionKey="conn:r1" database="0" onClose={() => {}} onCreated={created} />);
    expect(screen.getByRole('button', { name: 'Create Key' }).hasAttribute('disabled')).toBe(true);
    fireEvent.change(screen.getByLabelText('Key'), { target: { value: 'k' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create Key' }));
    for (let i = 0; i < 4; i++) await act(flush);
    expect(created).not.toHaveBeenCalled();
    expect(useAppStore.getState().toasts[0]).toMatchObject({ title: 'Could not create key', detail: expect.stringMatching(/^WRONGTYPE/) });
  });
});
