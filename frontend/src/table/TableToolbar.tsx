import { useState, type ReactNode, type RefObject } from 'react';
import {
  Columns3,
  Download,
  Filter,
  Highlighter,
  Lock,
  MoreHorizontal,
  PanelRight,
  Plus,
  RefreshCw,
  Star,
  X,
  Zap,
} from 'lucide-react';
import type { Column } from '@/api/gen/types';
import type { RowHighlightRule } from '@/grid/highlightRules';
import { keyLabel } from '@/lib/keys';
import { PushButton, IconButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { SegmentedControl } from '@/ui/inputs';
import { PopupMenu, type PopupMenuEntry } from '@/ui/PopupMenu';
import { ColumnsPopover, columnsButtonTitle } from './ColumnsPopover';
import { HighlightRulesPopover } from './HighlightRulesPopover';

export interface TableToolbarProps {
  table: string;
  view: 'data' | 'structure';
  width: number;
  favorite: boolean;
  columns: Column[];
  whereInput: string;
  whereApplied: boolean;
  whereRef: RefObject<HTMLInputElement | null>;
  builderOpen: boolean;
  loaded: boolean;
  editable: boolean;
  loading: boolean;
  triggers: number;
  inspectorOpen: boolean;
  hidden: ReadonlySet<string>;
  pinned: string[];
  rules: RowHighlightRule[];
  ioItems: PopupMenuEntry[];
  onView: (v: 'data' | 'structure') => void;
  onFavorite: () => void;
  onWhereInput: (v: string) => void;
  onWhereApply: () => void;
  onWhereClear: () => void;
  onToggleBuilder: () => void;
  onTriggers: () => void;
  onAddRow: () => void;
  onRefresh: () => void;
  onToggleInspector: () => void;
  onToggleHide: (name: string) => void;
  onTogglePin: (name: string) => void;
  onShowAll: () => void;
  onUnpinAll: () => void;
  onRules: (rules: RowHighlightRule[]) => void;
}

function Anchored({ children }: { children: ReactNode }) {
  return <div className="relative">{children}</div>;
}

export function TableToolbar(p: TableToolbarProps) {
  const [open, setOpen] = useState<'columns' | 'rules' | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; items: PopupMenuEntry[] } | null>(null);
  const narrow = p.width > 0 && p.width < 680;
  const shownCount = p.columns.filter((c) => !p.hidden.has(c.name)).length;
  const activeRules = p.rules.filter((r) => r.enabled).length;
  const layoutChanged = p.hidden.size > 0 || p.pinned.length > 0;
  const placeholder = p.columns.length ? `${p.columns[0].name} = 1   ·   ${keyLabel('⌘F')}, then ↩ to apply` : 'condition';
  const openMenu = (e: React.MouseEvent, items: PopupMenuEntry[]) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ x: r.left, y: r.bottom + 4, items });
  };
  const triggersTitle = p.triggers > 0 ? `Triggers (${p.triggers} on ${p.table})` : `Triggers (none on ${p.table} — click to inspect)`;

  const columnsPopover = (
    <ColumnsPopover
      columns={p.columns}
      hidden={p.hidden}
      pinned={p.pinned}
      onToggleHide={p.onToggleHide}
      onTogglePin={p.onTogglePin}
      onShowAll={p.onShowAll}
      onUnpinAll={p.onUnpinAll}
      onClose={() => setOpen(null)}
    />
  );
  const rulesPopover = <HighlightRulesPopover columns={p.columns} rules={p.rules} onChange={p.onRules} onClose={() => setOpen(null)} />;
  return (
    <div className="flex h-11 shrink-0 items-center gap-1.5 border-b border-line-soft bg-[var(--surface-subbar)] px-2.5">
      <SegmentedControl<'data' | 'structure'>
        value={p.view}
        onChange={p.onView}
        options={[
          { value: 'data', label: 'Data' },
          { value: 'structure', label: 'Structure' },
        ]}
      />
      <IconButton label={p.favorite ? 'Remove from Favourites' : 'Add to Favourites'} onClick={p.onFavorite}>
        <Star className={cx('size-3.5', p.favorite && 'fill-amber-400 text-amber-400')} />
      </IconButton>
      {p.view === 'data' && (
        <>
          <div
            className={cx(
              'flex h-7 min-w-0 flex-1 items-center rounded-md bg-[var(--surface-input)] ring-1 ring-[var(--border-input)] ring-inset focus-within:ring-2 focus-within:ring-accent/60',
              p.whereApplied && 'ring-2 ring-accent/80',
            )}
          >
            <span className="pl-2 font-mono text-2xs font-bold text-accent">WHERE</span>
            <input
              ref={p.whereRef}
              aria-label="WHERE condition"
              value={p.whereInput}
              placeholder={placeholder}
              spellCheck={false}
              autoComplete="off"
              onChange={(e) => p.onWhereInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  p.onWhereApply();
                } else if (e.key === 'Escape' && (p.whereInput || p.whereApplied)) {
                  e.preventDefault();
                  e.stopPropagation();
                  p.onWhereClear();
                }
              }}
              className="h-full min-w-0 flex-1 bg-transparent px-2 font-mono text-[12px] text-fg outline-none placeholder:text-fg-faint"
            />
            {(p.whereInput || p.whereApplied) && (
              <button type="button" aria-label="Clear filter" title="Clear filter" onClick={p.onWhereClear} className="mr-1 rounded p-0.5 text-fg-faint hover:text-fg">
                <X className="size-3.5" />
              </button>
            )}
          </div>
          <IconButton label="Visual Filter Builder" active={p.builderOpen} onClick={p.onToggleBuilder}>
            <Filter className="size-3.5" />
          </IconButton>
          {!narrow && (
            <>
              <Anchored>
                <PushButton
                  size="sm"
                  variant="ghost"
                  disabled={p.columns.length === 0}
                  title={columnsButtonTitle(shownCount, p.columns.length, p.pinned.length, p.hidden.size)}
                  aria-label="Columns"
                  icon={<Columns3 className="size-3.5" />}
                  onClick={() => setOpen(open === 'columns' ? null : 'columns')}
                  className={cx(open === 'columns' && 'bg-active text-fg')}
                >
                  {layoutChanged && <span className="tabular-nums">{`${shownCount}/${p.columns.length}`}</span>}
                </PushButton>
                {open === 'columns' && columnsPopover}
              </Anchored>
              <Anchored>
                <IconButton
                  label={activeRules ? `Row Highlight Rules (${activeRules} active)` : 'Row Highlight Rules'}
                  active={open === 'rules'}
                  onClick={() => setOpen(open === 'rules' ? null : 'rules')}
                >
                  <Highlighter className="size-3.5" />
                  {activeRules > 0 && <span className="absolute top-1 right-1 size-1.5 rounded-full bg-accent" />}
                </IconButton>
                {open === 'rules' && rulesPopover}
              </Anchored>
            </>
          )}
          {p.loaded && !p.editable && (
            <span title="Tables without a primary key are read-only" className="inline-flex items-center gap-1 rounded-md bg-[var(--surface-chip)] px-2 py-0.5 text-xs text-fg-subtle">
              <Lock className="size-3" /> Read-only
            </span>
          )}
          {!narrow && (
            <>
              <PushButton
                size="sm"
                variant="ghost"
                title={triggersTitle}
                icon={<Zap className={cx('size-3.5', p.triggers > 0 && 'text-amber-400')} />}
                onClick={p.onTriggers}
                className={cx(p.triggers > 0 && 'text-fg')}
              >
                {p.triggers > 0 ? `Triggers (${p.triggers})` : 'Triggers'}
              </PushButton>
              <PushButton size="sm" icon={<Plus className="size-3.5" />} disabled={!p.editable} onClick={p.onAddRow}>
                Add Row
              </PushButton>
            </>
          )}
          <IconButton label={`Refresh (${keyLabel('⌘R')})`} onClick={p.onRefresh}>
            <RefreshCw className={cx('size-3.5', p.loading && 'animate-spin')} />
          </IconButton>
          {!narrow && (
            <IconButton label="Import / Export…" onClick={(e) => openMenu(e, p.ioItems)}>
              <Download className="size-3.5" />
            </IconButton>
          )}
          <IconButton label={`Row Inspector (${keyLabel('⌥⌘I')})`} active={p.inspectorOpen} onClick={p.onToggleInspector}>
            <PanelRight className="size-3.5" />
          </IconButton>
          {narrow && (
            <Anchored>
              <IconButton
                label="Table actions"
                onClick={(e) =>
                  openMenu(e, [
                    { label: 'Add Row', disabled: !p.editable, onSelect: p.onAddRow },
                    { label: 'Columns', onSelect: () => setOpen('columns') },
                    { label: 'Row Highlight Rules', onSelect: () => setOpen('rules') },
                    { label: 'Triggers', onSelect: p.onTriggers },
                    'separator',
                    ...p.ioItems,
                  ])
                }
              >
                <MoreHorizontal className="size-3.5" />
              </IconButton>
              {/* Chosen from this menu, the popovers hang from its button. */}
              {open === 'columns' && columnsPopover}
              {open === 'rules' && rulesPopover}
            </Anchored>
          )}
        </>
      )}
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </div>
  );
}
