import { useMemo, useState } from 'react';
import { copyText } from '@/lib/clipboard';
import { errorMessage } from '@/lib/errors';
import { focusedTableTab } from '@/sidebar/focusedTab';
import type { OpenMenu } from '@/sidebar/openMenu';
import { useAppStore } from '@/store/appStore';
import { useWritePreview } from '@/writes/useWritePreview';
import { KeyBrowserStatus } from './KeyBrowserStatus';
import { KeyBrowserToolbar } from './KeyBrowserToolbar';
import { KeyPatternInput } from './KeyPatternInput';
import { KeyTree } from './KeyTree';
import { NewRedisKeyDialog } from './NewRedisKeyDialog';
import { buildKeyRows, separatorOf } from './redisModel';
import { useKeyScan } from './useKeyScan';
import { useRedisWrite } from './useRedisWrite';

export function RedisKeyBrowser({ sessionKey, openMenu }: { sessionKey: string; openMenu: OpenMenu }) {
  const session = useAppStore((s) => s.sessions[sessionKey]);
  const params = useAppStore((s) => (sessionKey.startsWith('conn:') ? s.connections.find((c) => `conn:${c.id}` === sessionKey)?.params : undefined));
  const activeKey = useAppStore((s) => focusedTableTab(s, sessionKey)?.table ?? null);
  const store = useAppStore.getState;
  const database = session?.database || '0';
  const separator = separatorOf(params);

  const [applied, setApplied] = useState('*');
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [creating, setCreating] = useState(false);
  const { reviewRedis, modal } = useWritePreview();
  const send = useRedisWrite(sessionKey, database, reviewRedis);
  const scan = useKeyScan(sessionKey, database, !!session, applied);
  const rows = useMemo(() => buildKeyRows(scan.keys, separator, expanded), [scan.keys, separator, expanded]);

  if (!session) return null;

  const openKey = (key: string) => store().openTable(sessionKey, '', key, 'data');
  const toggle = (id: string) =>
    setExpanded((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const deleteKey = async (key: string) => {
    try {
      const done = await send([['DEL', key]]);
      if (!done) return;
      store().toast('success', 'Key deleted', key);
      scan.forget(key);
    } catch (err) {
      store().toast('error', 'Delete failed', errorMessage(err));
    }
  };

  const rowMenu = (key: string) => [
    { label: 'Open Key', onSelect: () => openKey(key) },
    {
      label: 'Copy Key Name',
      onSelect: () => {
        void copyText(key);
      },
    },
    'separator' as const,
    { label: 'Delete Key', danger: true, onSelect: () => void deleteKey(key) },
  ];

  return (
    <div data-redis-browser="" className="flex h-full min-h-0 flex-col">
      <KeyBrowserToolbar
        sessionKey={sessionKey}
        database={database}
        databases={session.databases ?? []}
        scanning={scan.loading}
        onNewKey={() => setCreating(true)}
        onScan={scan.rescan}
      />
      <KeyPatternInput onSearch={(next) => (next === applied ? scan.rescan() : setApplied(next))} onReset={() => setApplied('*')} />
      <KeyTree
        scan={scan}
        rows={rows}
        applied={applied}
        expanded={expanded}
        activeKey={activeKey}
        onToggle={toggle}
        onOpen={openKey}
        onMenu={(e, key) => openMenu(e, rowMenu(key))}
      />
      <KeyBrowserStatus listed={scan.keys.length} total={scan.total} applied={applied} searching={scan.searching} separator={separator} onStop={scan.stop} />
      {creating && (
        <NewRedisKeyDialog
          sessionKey={sessionKey}
          database={database}
          onClose={() => setCreating(false)}
          onCreated={(key: string) => {
            setCreating(false);
            openKey(key);
          }}
        />
      )}
      {modal}
    </div>
  );
}
