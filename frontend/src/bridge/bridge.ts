// The page's side of the bridge to the back end. It picks the transport it finds:
// the desktop shell's WebKit message handler, or one WebSocket in headless mode.

export interface CancellablePromise<T> extends Promise<T> {
  cancel(): void;
}

export interface Transport {
  send(text: string): void;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void };
type EventHandler = (data: unknown) => void;

const TOKEN_KEY = 'brume.bridgeToken';

let nextId = 1;
const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<EventHandler>>();
let transport: Transport | null = null;

export class CancelError extends Error {
  constructor(message = 'cancelled') {
    super(message);
    this.name = 'CancelError';
  }
}

// Frames arrive as objects from the desktop shell's script and as text from the socket.
export function receive(frame: unknown): void {
  let f: unknown = frame;
  if (typeof f === 'string') {
    try {
      f = JSON.parse(f);
    } catch {
      return;
    }
  }
  if (!f || typeof f !== 'object') return;
  const obj = f as Record<string, unknown>;
  if (typeof obj.event === 'string') {
    const set = handlers.get(obj.event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(obj.data);
      } catch (err) {
        console.error(err);
      }
    }
    return;
  }
  if (typeof obj.id !== 'number') return;
  const p = pending.get(obj.id);
  if (!p) return; // cancelled or unknown
  pending.delete(obj.id);
  if ('error' in obj && obj.error !== undefined && obj.error !== null) {
    p.reject(new Error(String(obj.error)));
  } else {
    p.resolve(obj.result ?? undefined);
  }
}

function failAll(message: string): void {
  for (const [id, p] of pending) {
    pending.delete(id);
    p.reject(new Error(message));
  }
}

type LinkWatcher = (lost: boolean) => void;
const linkWatchers = new Set<LinkWatcher>();
let linkLost = false;

function setLinkLost(lost: boolean): void {
  if (linkLost === lost) return;
  linkLost = lost;
  for (const watch of [...linkWatchers]) watch(lost);
}

// Whether the page has lost its connection to the back end (and is trying again).
export const isLinkLost = () => linkLost;
export function onLinkChange(watch: LinkWatcher): () => void {
  linkWatchers.add(watch);
  return () => linkWatchers.delete(watch);
}

// Headless mode: one socket, frames queued until it opens, reopened after a loss.
export class SocketTransport implements Transport {
  private ws: WebSocket | null = null;
  private queue: string[] = [];
  private retry = 0;

  constructor(private url: string) {
    this.open();
  }

  private open(): void {
    const ws = new WebSocket(this.url);
    this.ws = ws;
    ws.onopen = () => {
      this.retry = 0;
      setLinkLost(false);
      const q = this.queue;
      this.queue = [];
      for (const t of q) ws.send(t);
    };
    ws.onmessage = (ev) => receive(typeof ev.data === 'string' ? ev.data : '');
    ws.onclose = () => {
      this.ws = null;
      setLinkLost(true);
      failAll('lost the connection to Brume');
      const delay = Math.min(5000, 200 * 2 ** this.retry++);
      setTimeout(() => this.open(), delay);
    };
  }

  send(text: string): void {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(text);
    else this.queue.push(text);
  }
}

interface WebKitWindow {
  webkit?: { messageHandlers?: { brume?: { postMessage(text: string): void } } };
  __brumeReceive?: (frame: unknown) => void;
}

// The token comes once in the address; it is kept for reloads and removed from view.
export function takeToken(): string {
  let token = '';
  try {
    const url = new URL(window.location.href);
    const fromUrl = url.searchParams.get('token');
    if (fromUrl) {
      token = fromUrl;
      try {
        sessionStorage.setItem(TOKEN_KEY, fromUrl);
      } catch {
        /* storage unavailable: the token lives only in this page */
      }
      url.searchParams.delete('token');
      window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    } else {
      token = sessionStorage.getItem(TOKEN_KEY) ?? '';
    }
  } catch {
    /* no usable address */
  }
  return token;
}

function detect(): Transport | null {
  if (typeof window === 'undefined') return null;
  const w = window as unknown as WebKitWindow;
  const handler = w.webkit?.messageHandlers?.brume;
  if (handler) {
    w.__brumeReceive = receive;
    return { send: (text) => handler.postMessage(text) };
  }
  if (typeof WebSocket === 'undefined' || !/^https?:$/.test(window.location.protocol)) return null;
  const token = takeToken();
  const proto = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  return new SocketTransport(`${proto}//${window.location.host}/bridge?token=${encodeURIComponent(token)}`);
}

function getTransport(): Transport | null {
  if (!transport) transport = detect();
  return transport;
}

// Tests install their own transport.
export function setTransport(t: Transport | null): void {
  transport = t;
}

type FailureWatcher = (args: unknown[], err: Error) => void;
const failureWatchers = new Set<FailureWatcher>();

// Sees every call the back end answered with an error (not cancelled or unsent ones).
export function onCallFailure(watch: FailureWatcher): () => void {
  failureWatchers.add(watch);
  return () => failureWatchers.delete(watch);
}

export function call<T>(method: number, args: unknown[]): CancellablePromise<T> {
  const id = nextId++;
  let cancel: () => void = () => {};
  const promise = new Promise<T>((resolve, reject) => {
    const t = getTransport();
    if (!t) {
      reject(new Error('Brume back end is not available'));
      return;
    }
    const failed = (err: Error) => {
      for (const watch of failureWatchers) watch(args, err);
      reject(err);
    };
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject: failed });
    cancel = () => {
      if (!pending.has(id)) return;
      pending.delete(id);
      try {
        t.send(JSON.stringify({ cancel: id }));
      } catch {
        /* the call ends here either way */
      }
      reject(new CancelError());
    };
    try {
      t.send(JSON.stringify({ id, method, args }));
    } catch (err) {
      pending.delete(id);
      reject(err instanceof Error ? err : new Error(String(err)));
    }
  }) as CancellablePromise<T>;
  promise.cancel = () => cancel();
  return promise;
}

export function on(event: string, handler: EventHandler): () => void {
  getTransport();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler);
  return () => {
    set!.delete(handler);
  };
}
