import { act, cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { setTransport } from '@/bridge';
import { initialState, useAppStore } from '@/store/appStore';
import { flush } from '@/test/fakeBackend';

// Shared setup of the screen tests: a fresh store and no back end between tests.
export function freshStoreEachTest() {
  beforeEach(() => useAppStore.setState(initialState()));
  afterEach(() => {
    cleanup();
    setTransport(null);
  });
}

// Lets the fake back end answer and React render the chain of updates that follows.
export async function settle() {
  for (let i = 0; i < 4; i++) await act(flush);
}
