import { errorMessage, isCancelled } from './errors';

type CancellableCall<T> = PromiseLike<T> & { cancel(): void };

// Feeds a cancellable load into a screen's state and gives the effect its cleanup;
// a cancelled call reports nothing, since a newer load has taken its place.
export function loadInto<T>(
  call: CancellableCall<T>,
  setLoading: (loading: boolean) => void,
  setError: (error: string | null) => void,
  onLoaded: (value: T) => void,
  { keepErrorWhileLoading = false } = {},
): () => void {
  setLoading(true);
  if (!keepErrorWhileLoading) setError(null);
  call.then(
    (value) => {
      onLoaded(value);
      setError(null);
      setLoading(false);
    },
    (err) => {
      if (isCancelled(err)) return;
      setError(errorMessage(err));
      setLoading(false);
    },
  );
  return () => call.cancel();
}
