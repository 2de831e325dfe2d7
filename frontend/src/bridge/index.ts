export { call, on, receive, setTransport, takeToken, CancelError } from './bridge';
export type { CancellablePromise, Transport } from './bridge';
