import { useEffect } from 'react';
import { AccountPasswordDialog } from './AccountPasswordDialog';
import { listenForPageAsks, usePageAsks } from './pageAsks';
import { PathDialog } from './PathDialog';

// Shows the oldest open question of the back end; each question gets a fresh dialog.
export function PageAskHost() {
  const ask = usePageAsks((s) => s.asks[0]);
  useEffect(() => listenForPageAsks(), []);
  if (!ask) return null;
  return ask.kind === 'path' ? <PathDialog key={ask.id} ask={ask} /> : <AccountPasswordDialog key={ask.id} ask={ask} />;
}
