import { Bookmark, BookmarkPlus, ChevronDown, FileUp, MoreHorizontal, WandSparkles, Zap } from 'lucide-react';
import { useState } from 'react';
import { DatabasePicker } from '@/console/DatabasePicker';
import { RunButton } from '@/console/RunButton';
import { RunClock } from '@/console/RunClock';
import { keyLabel } from '@/lib/keys';
import type { Protection } from '@/lib/protection';
import { PushButton } from '@/ui/buttons';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { ProtectionIcon } from '@/ui/ProtectionIcon';
import { ProtectionBadge } from '@/writes/ProtectionBadge';

export interface SqlEditorActions {
  runCurrent: () => void;
  runAll: () => void;
  cancel: () => void;
  explain: (analyze: boolean) => void;
  format: () => void;
  openFile: () => void;
  openSave: () => void;
  toggleSaved: () => void;
}

interface Props {
  tabId: string;
  dialect: string;
  database: string;
  databases: string[];
  protection: Protection;
  running: boolean;
  elapsed: number;
  // Too narrow for every button: the rest are in a menu.
  narrow: boolean;
  savedOpen: boolean;
  actions: SqlEditorActions;
}

// The SQL editor's toolbar: run and explain, the database, the connection's protection, and
// the text's own actions (format, open, save, saved queries).
export function SqlEditorToolbar({ tabId, dialect, database, databases, protection, running, elapsed, narrow, savedOpen, actions: a }: Props) {
  const [menu, setMenu] = useState<{ x: number; y: number; items: PopupMenuEntry[] } | null>(null);
  const sqlite = dialect === 'sqlite';
  const explainItems: PopupMenuEntry[] = [
    { label: 'Explain · Estimated plan', onSelect: () => a.explain(false) },
    { label: 'Explain Analyze · Run and measure', onSelect: () => a.explain(true) },
  ];
  const openMenu = (e: React.MouseEvent, items: PopupMenuEntry[]) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ x: r.left, y: r.bottom + 4, items });
  };
  const actionItems: PopupMenuEntry[] = [
    { label: 'Run All', shortcut: '⇧⌘↩', disabled: running, onSelect: a.runAll },
    ...(sqlite ? [{ label: 'Explain', onSelect: () => a.explain(false) }] : explainItems),
    'separator',
    { label: 'Format SQL', shortcut: '⇧⌥F', onSelect: a.format },
    { label: 'Open .sql File…', onSelect: a.openFile },
    { label: 'Save Query…', shortcut: '⌘S', onSelect: a.openSave },
    { label: 'Saved Queries', onSelect: a.toggleSaved },
  ];

  return (
    <>
      <RunButton
        running={running}
        onRun={a.runCurrent}
        onCancel={a.cancel}
        runTitle={`Run selection or current statement (${keyLabel('⌘↩')})`}
        cancelTitle={`Cancel query (${keyLabel('⌘.')})`}
      />
      {!narrow && (
        <>
          <PushButton title={`Run all statements (${keyLabel('⇧⌘↩')})`} disabled={running} onClick={a.runAll}>
            Run All
          </PushButton>
          <div className="flex">
            <PushButton
              icon={<Zap className="size-3" />}
              className={sqlite ? '' : 'rounded-r-none'}
              title={sqlite ? 'Run EXPLAIN QUERY PLAN' : 'Run EXPLAIN (Shift-click for EXPLAIN ANALYZE)'}
              disabled={running}
              onClick={(e) => a.explain(e.shiftKey)}
            >
              Explain
            </PushButton>
            {!sqlite && (
              <PushButton aria-label="Explain options" title="Explain options" className="rounded-l-none border-l border-line px-1.5" disabled={running} onClick={(e) => openMenu(e, explainItems)}>
                <ChevronDown className="size-3" />
              </PushButton>
            )}
          </div>
        </>
      )}
      <DatabasePicker tabId={tabId} label="Query database" value={database} databases={databases} className="w-40 min-w-[96px] shrink" />
      {narrow ? (
        <span title={`Protection: ${protection}`} className="inline-flex text-fg-subtle">
          <ProtectionIcon level={protection} className="size-3.5" />
        </span>
      ) : (
        <ProtectionBadge level={protection} showOpen />
      )}
      <RunClock running={running} elapsed={elapsed} />
      <div className="ml-auto flex items-center gap-1">
        {narrow ? (
          <PushButton variant="ghost" aria-label="Query actions" title="Query actions" onClick={(e) => openMenu(e, actionItems)}>
            <MoreHorizontal className="size-4" />
          </PushButton>
        ) : (
          <>
            <PushButton variant="ghost" icon={<WandSparkles className="size-3.5" />} title={`Format SQL (${keyLabel('⇧⌥F')})`} aria-label={`Format SQL (${keyLabel('⇧⌥F')})`} onClick={a.format} />
            <PushButton variant="ghost" icon={<FileUp className="size-3.5" />} title="Open .sql File…" aria-label="Open .sql File…" onClick={a.openFile} />
            <PushButton variant="ghost" icon={<BookmarkPlus className="size-3.5" />} title={`Save Query… (${keyLabel('⌘S')})`} aria-label={`Save Query… (${keyLabel('⌘S')})`} onClick={a.openSave} />
            <PushButton
              variant={savedOpen ? 'subtle' : 'ghost'}
              icon={<Bookmark className="size-3.5" />}
              title="Saved Queries"
              aria-label="Saved Queries"
              aria-pressed={savedOpen}
              onClick={a.toggleSaved}
            />
          </>
        )}
      </div>
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </>
  );
}
