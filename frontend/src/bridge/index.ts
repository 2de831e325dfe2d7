export { call, on, onCallFailure, receive, setTransport, takeToken, CancelError } from './bridge';
export type { CancellablePromise, Transport } from './bridge';
