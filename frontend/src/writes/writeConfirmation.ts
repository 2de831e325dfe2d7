import type { WriteConfirmation } from '@/api/gen/types';
import { needsConfirmation as needsTypedName } from '@/lib/errors';
import { formatBytes, formatCount } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import type { ConfirmOptions } from '@/store/types';

// Restores and new databases have no row preview: on "confirm" and "locked" connections the
// user confirms what will run, and the back end refuses to run it without that confirmation.
export function needsConfirmation(c: WriteConfirmation): boolean {
  return c.protection === 'confirm' || c.protection === 'locked';
}

function approval(c: WriteConfirmation): string {
  return c.requiresAuth ? ' You will be asked to approve it with your password.' : '';
}

// Asks for the confirmation and runs the action, with the name typed where a locked connection
// cannot show a password prompt, also when the back end finds that out only as it runs.
// Undefined when the user declines.
export async function runConfirmed<T>(
  c: WriteConfirmation,
  options: ConfirmOptions,
  run: (typedName: string | null) => Promise<T>,
): Promise<T | undefined> {
  const ask = (typedName?: string) => useAppStore.getState().confirmTyped({ ...options, typedName });
  const typed = await ask(c.authFallback ? c.connName : undefined);
  if (typed === null) return undefined;
  if (c.authFallback) return run(typed);
  try {
    return await run(null);
  } catch (err) {
    if (c.protection !== 'locked' || !needsTypedName(err)) throw err;
    const retyped = await ask(c.connName);
    return retyped === null ? undefined : run(retyped);
  }
}

export function restoreConfirmation(c: WriteConfirmation, database: string, singleTx: boolean): ConfirmOptions {
  const size = c.bytes > 0 ? ` (${formatBytes(c.bytes)})` : '';
  const count = `${formatCount(c.statements)} ${c.statements === 1 ? 'statement' : 'statements'}`;
  return {
    title: `Restore “${c.fileName}” into ${database}?`,
    message:
      `On ${c.connName} (${c.protection} connection), this runs ${count} from ${c.fileName}${size} without a row ` +
      `preview. The change log records the restore but can't undo it.` +
      (singleTx ? ' Runs inside a single transaction and rolls back on error.' : '') +
      approval(c),
    confirmLabel: 'Restore SQL',
    tone: 'danger',
    env: c.env,
  };
}

export function createDatabaseConfirmation(c: WriteConfirmation): ConfirmOptions {
  return {
    title: 'Create this database?',
    message: `On ${c.connName} (${c.protection} connection), this runs:${approval(c)}`,
    sql: c.statement,
    confirmLabel: 'Create',
    env: c.env,
  };
}
