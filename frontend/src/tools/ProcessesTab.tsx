import { Activity, Ban, Copy, XCircle } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useEffect, useMemo, useState } from 'react';
import * as ClientService from '@/api/gen/ClientService';
import type { ProcessInfo } from '@/api/gen/types';
import { copyAndToast } from '@/grid/gridClipboard';
import { errorMessage, isAuthCancelled } from '@/lib/errors';
import { formatDuration } from '@/lib/format';
import { FilterField } from '@/listing/FilterField';
import { ListStates } from '@/listing/ListStates';
import { NotConnected } from '@/listing/NotConnected';
import { RefreshButton } from '@/listing/RefreshButton';
import { useListFilter } from '@/listing/useListFilter';
import { useTabList } from '@/listing/useTabList';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { IconButton, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { EmptyState } from '@/ui/EmptyState';
import { Dropdown, ToggleSwitch } from '@/ui/inputs';
import { canCancel, durationTone, endPrompt, filterProcesses, hiddenWhenIdleHidden, isIdle, isServerProcess } from './processModel';

const tones = { muted: 'text-fg-subtle', amber: 'text-amber-400 light:text-amber-600', rose: 'font-semibold text-rose-400 light:text-rose-600' };

export function ProcessesTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const key = tab.sessionKey ?? '';
  const session = useAppStore((s) => s.sessions[key]);
  const kind = session?.info.kind ?? '';
  const env = session?.info.env || 'local';
  const store = useAppStore.getState;

  const fetch = useMemo(() => (session ? () => ClientService.ListProcesses(key) : null), [key, session]);
  const { list, loading, error, load } = useTabList<ProcessInfo>(tab.id, fetch);
  const filter = useListFilter(active);
  const [hideIdle, setHideIdle] = useState(true);
  const [interval, setIntervalSecs] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [ending, setEnding] = useState<string | null>(null);

  useEffect(() => {
    if (!active || !session || interval <= 0) return;
    const timer = window.setInterval(() => void load(), interval * 1000);
    return () => window.clearInterval(timer);
  }, [active, session, interval, load]);

  const all = useMemo(() => list ?? [], [list]);
  const shown = useMemo(() => filterProcesses(all, filter.value, hideIdle, kind), [all, filter.value, hideIdle, kind]);
  const hiddenIdle = hideIdle ? all.filter((p) => hiddenWhenIdleHidden(p, kind)).length : 0;
  const current = shown.find((p) => p.id === selected) ?? shown[0];

  const end = async (p: ProcessInfo, terminate: boolean) => {
    if (p.isSelf || ending !== null) return;
    const prompt = endPrompt(p, terminate);
    const ok = await store().confirm({ title: prompt.title, message: prompt.message, confirmLabel: prompt.label, tone: 'danger', env });
    if (!ok) return;
    setEnding(p.id);
    try {
      await ClientService.KillProcess(key, p.id, terminate);
      store().toast('success', terminate ? `Terminated #${p.id}` : `Cancelled query #${p.id}`);
      await load();
    } catch (err) {
      if (!isAuthCancelled(err)) store().toast('error', `${prompt.label} failed`, errorMessage(err));
    } finally {
      setEnding(null);
    }
  };

  if (!session) {
    return (
      <NotConnected sessionKey={key} icon={<Activity className="size-5" />}>
        Reconnect to inspect active queries and sessions.
      </NotConnected>
    );
  }

  const killLabel = canCancel(kind) ? 'Terminate Connection' : 'Kill Operation';
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line-soft px-3">
        <Activity className="size-4 text-fg-subtle" />
        <span className="text-sm font-semibold">Active Queries</span>
        <span data-process-count="" className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs text-fg-subtle tabular-nums">
          {shown.length}
          {hiddenIdle > 0 ? ` / ${all.length}` : ''}
        </span>
        <div className="ml-2 w-full max-w-[240px]">
          <FilterField filter={filter} placeholder={`Filter PID, user, query… (${keyLabel('⌘F')})`} />
        </div>
        <div className="ml-auto flex items-center gap-3">
          <ToggleSwitch checked={hideIdle} onChange={setHideIdle} label="Hide idle" />
          <Dropdown aria-label="Automatic refresh" value={String(interval)} onChange={(e) => setIntervalSecs(Number(e.target.value))}>
            <option value="0">Auto: Off</option>
            <option value="2">Auto: 2s</option>
            <option value="5">Auto: 5s</option>
            <option value="10">Auto: 10s</option>
          </Dropdown>
          <RefreshButton loading={loading} onRefresh={() => void load()} />
        </div>
      </div>
      <ListStates error={error} errorTitle="Could not load processes" onRetry={() => void load()} loaded={list !== null}>
        {shown.length === 0 ? (
          <EmptyState
            icon={<Activity className="size-5" />}
            title={filter.value.trim() ? 'No matching queries' : hideIdle ? 'No active queries right now' : 'No sessions found'}
            action={hiddenIdle > 0 ? <PushButton onClick={() => setHideIdle(false)}>{`Show ${hiddenIdle} idle sessions`}</PushButton> : undefined}
          >
            {hideIdle ? 'Everything on the server is currently idle.' : 'Click Refresh to poll again.'}
          </EmptyState>
        ) : (
          <>
            <div className="min-h-0 flex-1 overflow-auto">
              <table className="w-full border-collapse text-[12px]">
                <thead className="sticky top-0 z-10 bg-[var(--surface-panel)] text-left text-2xs text-fg-subtle">
                  <tr className="border-b border-line-soft">
                    <th className="px-3 py-1.5 font-medium">PID</th>
                    <th className="px-2 py-1.5 font-medium">User</th>
                    <th className="px-2 py-1.5 font-medium">Database</th>
                    <th className="px-2 py-1.5 font-medium">State</th>
                    <th className="px-2 py-1.5 text-right font-medium">Duration</th>
                    <th className="px-2 py-1.5 text-right font-medium" title="How long the connection has been open">
                      Connected
                    </th>
                    <th className="px-2 py-1.5 font-medium">Query / Command</th>
                    <th className="px-3 py-1.5 text-right font-medium">Action</th>
                  </tr>
                </thead>
                <tbody>
                  {shown.map((p) => {
                    const idle = isIdle(p);
                    const stateText = p.state || p.command || '—';
                    const waiting = p.waitEvent !== '' || p.state.toLowerCase().includes('lock');
                    return (
                      <tr
                        key={p.id}
                        data-process-id={p.id}
                        aria-selected={p === current}
                        onClick={() => setSelected(p.id)}
                        className={cx('cursor-default border-b border-line-soft', p === current ? 'bg-[var(--surface-grid-selected)]' : 'hover:bg-hover', p.isSelf && 'opacity-60')}
                      >
                        <td className="px-3 py-1.5 font-mono tabular-nums">
                          {p.id}
                          {p.isSelf && <span className="ml-1 text-fg-subtle">(you)</span>}
                        </td>
                        <td className="px-2 py-1.5" title={p.host ? `${p.user} @ ${p.host}` : undefined}>
                          {p.user || '—'}
                        </td>
                        <td className="px-2 py-1.5">{p.database || '—'}</td>
                        <td className="px-2 py-1.5">
                          <span
                            title={p.waitEvent ? `Waiting: ${p.waitEvent}` : p.state}
                            className={cx(
                              'rounded px-1.5 py-0.5 text-2xs',
                              idle ? 'bg-[var(--surface-chip)] text-fg-subtle' : waiting ? 'bg-amber-500/15 text-amber-400 light:text-amber-700' : 'bg-emerald-500/15 text-emerald-400 light:text-emerald-700',
                            )}
                          >
                            {stateText}
                          </span>
                        </td>
                        <td className={cx('px-2 py-1.5 text-right tabular-nums', tones[durationTone(p)])}>{p.durationMs > 0 ? formatDuration(p.durationMs) : '—'}</td>
                        <td data-age="" className="px-2 py-1.5 text-right text-fg-subtle tabular-nums">{p.ageMs >= 0 ? formatDuration(p.ageMs) : '—'}</td>
                        <td className="max-w-0 truncate px-2 py-1.5 font-mono" title={p.query || undefined}>
                          {p.query ? p.query.replace(/\s+/g, ' ') : <span className="text-fg-subtle">{p.command || '—'}</span>}
                        </td>
                        <td className="px-3 py-1 text-right whitespace-nowrap" onClick={(e) => e.stopPropagation()}>
                          {!p.isSelf && !isServerProcess(p, kind) && (
                            <span className="inline-flex gap-1">
                              {canCancel(kind) && !idle && (
                                <IconButton label="Cancel Query" size="sm" disabled={ending === p.id} onClick={() => void end(p, false)}>
                                  <Ban className="size-3.5" />
                                </IconButton>
                              )}
                              <IconButton label={killLabel} size="sm" disabled={ending === p.id} onClick={() => void end(p, true)}>
                                {ending === p.id ? <LoadingSpinner /> : <XCircle className="size-3.5 text-rose-400" />}
                              </IconButton>
                            </span>
                          )}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
            {current && (
              <div data-process-detail="" className="max-h-[180px] shrink-0 overflow-y-auto border-t border-line-soft px-3 py-2">
                <div className="flex items-center gap-2 text-xs">
                  <span className="font-mono font-semibold">#{current.id}</span>
                  {current.user && <span className="text-fg-muted">{current.user}</span>}
                  {current.host && <span className="text-fg-subtle">{current.host}</span>}
                  {current.application && <span className="rounded bg-[var(--surface-chip)] px-1.5 text-2xs">{current.application}</span>}
                  {current.waitEvent && <span className="rounded bg-amber-500/15 px-1.5 text-2xs text-amber-400">wait: {current.waitEvent}</span>}
                  {current.query && (
                    <PushButton
                      size="xs"
                      className="ml-auto"
                      icon={<Copy className="size-3" />}
                      onClick={() => void copyAndToast(current.query, 'Copied query')}
                    >
                      Copy Query
                    </PushButton>
                  )}
                </div>
                <pre className="mt-1.5 font-mono text-[12px] whitespace-pre-wrap text-fg-muted">{current.query || '(No active query text)'}</pre>
              </div>
            )}
          </>
        )}
      </ListStates>
    </div>
  );
}
