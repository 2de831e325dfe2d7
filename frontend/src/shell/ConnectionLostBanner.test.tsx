import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SocketTransport } from '@/bridge/bridge';
import { ConnectionLostBanner } from './ConnectionLostBanner';

// A socket that opens and closes when the test says.
class FakeSocket {
  static made: FakeSocket[] = [];
  static OPEN = 1;
  readyState = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  sent: string[] = [];
  constructor(public url: string) {
    FakeSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  opened() {
    this.readyState = 1;
    this.onopen?.();
  }
}

beforeEach(() => {
  FakeSocket.made = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('ConnectionLostBanner', () => {
  it('says the back end is gone while the socket tries again, and goes when it is back', () => {
    render(<ConnectionLostBanner />);
    const transport = new SocketTransport('ws://127.0.0.1:1/bridge?token=x');
    act(() => FakeSocket.made[0].opened());
    expect(screen.queryByRole('alert')).toBeNull();

    act(() => FakeSocket.made[0].onclose?.());
    expect(screen.getByRole('alert').textContent).toBe('Lost the connection to Brume. Trying again…');
    transport.send('{"id":1}');
    act(() => void vi.advanceTimersByTime(200));
    expect(FakeSocket.made).toHaveLength(2);
    act(() => FakeSocket.made[1].onclose?.());
    act(() => void vi.advanceTimersByTime(400));
    expect(screen.getByRole('alert')).toBeTruthy();

    act(() => FakeSocket.made[2].opened());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(FakeSocket.made[2].sent).toEqual(['{"id":1}']);
  });
});
