import { KeyRound } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { WhileConnected } from '@/session/ReconnectButton';
import { useAppStore } from '@/store/appStore';
import type { WorkspaceTab } from '@/store/types';
import { useWritePreview } from '@/writes/useWritePreview';
import { RedisKeyEditor } from './RedisKeyEditor';
import { RedisKeyHeader } from './RedisKeyHeader';
import { useKeyChange } from './useKeyChange';
import { useRedisKeyDetail } from './useRedisKeyDetail';
import { useRedisWrite } from './useRedisWrite';
import { useSaveKeyText } from './useSaveKeyText';

export function RedisKeyTab({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  return (
    <WhileConnected sessionKey={tab.sessionKey ?? ''} icon={<KeyRound className="size-5" />} closed={`Reconnect to inspect ${tab.table ?? ''}.`}>
      <KeyView tab={tab} active={active} />
    </WhileConnected>
  );
}

function KeyView({ tab, active }: { tab: WorkspaceTab; active: boolean }) {
  const sessionKey = tab.sessionKey ?? '';
  const key = tab.table ?? '';
  const database = tab.database ?? '';
  const env = useAppStore((s) => s.sessions[sessionKey]?.info.env);
  const store = useAppStore.getState;
  const { reviewRedis, modal } = useWritePreview();
  const send = useRedisWrite(sessionKey, database, reviewRedis);
  const state = useRedisKeyDetail(sessionKey, database, key);
  const { detail, loading, refresh } = state;
  const { change, saving } = useKeyChange(send, refresh);
  const save = useSaveKeyText(state, change);

  const handlers = useRef({ save, refresh });
  handlers.current = { save, refresh };
  useEffect(() => {
    store().registerCommands(tab.id, { commit: () => void handlers.current.save(), refresh: () => handlers.current.refresh() });
    return () => store().unregisterCommands(tab.id);
  }, [store, tab.id]);
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        void handlers.current.save();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);

  const remove = async () => {
    const ok = await store().confirm({
      title: `Delete key “${key}”?`,
      message: 'This permanently removes the key and its value from Redis.',
      confirmLabel: 'Delete Key',
      tone: 'danger',
      env,
    });
    if (ok) change([['DEL', key]], `Deleted ${key}`, () => void store().closeTab(tab.id));
  };

  return (
    <div className="relative flex h-full min-h-0 flex-col">
      {loading && detail && <div data-loading="" className="absolute inset-x-0 top-0 z-10 h-0.5 animate-pulse bg-accent" />}
      <RedisKeyHeader
        keyName={key}
        tabId={tab.id}
        detail={detail}
        loading={loading}
        saving={saving}
        change={change}
        onRefresh={refresh}
        onDelete={() => void remove()}
      />
      <div className="flex min-h-0 flex-1 flex-col">
        <RedisKeyEditor keyName={key} state={state} change={change} saving={saving} active={active} onSave={() => void save()} />
      </div>
      {modal}
    </div>
  );
}
