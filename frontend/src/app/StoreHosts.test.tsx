import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialState, useAppStore } from '@/store/appStore';
import { ConfirmHost, ToastHost } from './StoreHosts';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
beforeEach(() => useAppStore.setState(initialState()));

describe('ConfirmHost', () => {
  it('asks what the store asks and hands the answer back', async () => {
    render(<ConfirmHost />);
    let answer: boolean | undefined;
    act(() => {
      void useAppStore
        .getState()
        .confirm({ title: 'Delete everything?', message: 'Really.', confirmLabel: 'Delete' })
        .then((v) => (answer = v));
    });
    fireEvent.click(screen.getByText('Cancel'));
    await act(() => Promise.resolve());
    expect(answer).toBe(false);
    expect(useAppStore.getState().confirmState).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();

    let typed: string | null | undefined;
    act(() => {
      void useAppStore
        .getState()
        .confirmTyped({ title: 'Restore?', message: 'Runs 3 statements.', confirmLabel: 'Restore SQL', typedName: 'Prod DB' })
        .then((v) => (typed = v));
    });
    const field = screen.getByRole('textbox', { name: 'Connection name' });
    fireEvent.change(field, { target: { value: 'Prod DB' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(() => Promise.resolve());
    expect(typed).toBe('Prod DB');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('ToastHost', () => {
  it('shows the store’s toasts and drops each when it expires or is dismissed', () => {
    vi.useFakeTimers();
    render(<ToastHost />);
    act(() => {
      useAppStore.getState().toast('error', 'bad');
      useAppStore.getState().toast('success', 'good');
    });
    expect(screen.getByText('good')).toBeTruthy();
    act(() => vi.advanceTimersByTime(3200));
    expect(useAppStore.getState().toasts.map((t) => t.title)).toEqual(['bad']);
    expect(screen.queryByText('good')).toBeNull();
    fireEvent.click(screen.getByLabelText('Dismiss notification'));
    expect(useAppStore.getState().toasts).toHaveLength(0);
    expect(screen.queryByText('bad')).toBeNull();
  });
});
