export { call, isLinkLost, on, onCallFailure, onLinkChange, receive, setTransport, takeToken, CancelError } from './bridge';
export type { CancellablePromise, Transport } from './bridge';
