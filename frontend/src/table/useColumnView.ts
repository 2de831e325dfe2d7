import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Column } from '@/api/gen/types';
import type { Row } from '@/grid/gridModel';
import { firstMatchingColor, loadRules, rulesKey, saveRules, type RowHighlightRule } from '@/grid/highlightRules';
import type { TableAddress } from './useTablePage';

const togglePin = (name: string) => (p: string[]) => (p.includes(name) ? p.filter((x) => x !== name) : [...p, name]);

// How the table's columns are shown: hidden and pinned ones, and the row highlight rules
// (kept per table). Another table in the tab starts with its own.
export function useColumnView({ key, database, schema, table }: TableAddress, columns: Column[], rows: readonly Row[]) {
  const tableKey = rulesKey(key, database, schema, table);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [pinned, setPinned] = useState<string[]>([]);
  const [rules, setRules] = useState<RowHighlightRule[]>(() => loadRules(tableKey));

  const seenTable = useRef(tableKey);
  useEffect(() => {
    if (seenTable.current === tableKey) return;
    seenTable.current = tableKey;
    setHidden(new Set());
    setPinned([]);
    setRules(loadRules(tableKey));
  }, [tableKey]);
  const changeRules = useCallback(
    (next: RowHighlightRule[]) => {
      setRules(next);
      saveRules(tableKey, next);
    },
    [tableKey],
  );

  // The toolbar's lists: hiding a column unpins it, pinning one shows it.
  const toggleHide = useCallback(
    (name: string) => {
      const next = new Set(hidden);
      if (next.has(name)) next.delete(name);
      else {
        next.add(name);
        setPinned((p) => p.filter((x) => x !== name));
      }
      setHidden(next);
    },
    [hidden],
  );
  const togglePinShown = useCallback((name: string) => {
    setPinned(togglePin(name));
    setHidden((h) => {
      if (!h.has(name)) return h;
      const next = new Set(h);
      next.delete(name);
      return next;
    });
  }, []);
  // The grid's header menu: a hidden column leaves the grid, so it needs no unpinning there.
  const hide = useCallback((name: string) => setHidden((h) => new Set(h).add(name)), []);
  const pinToggle = useCallback((name: string) => setPinned(togglePin(name)), []);
  const showAll = useCallback(() => setHidden(new Set()), []);
  const unpinAll = useCallback(() => setPinned([]), []);

  const highlightActive = rules.some((r) => r.enabled);
  const columnIndex = useMemo(() => new Map(columns.map((c, i) => [c.name, i])), [columns]);
  const rowHighlight = useCallback((r: number) => firstMatchingColor(rules, columnIndex, rows[r] ?? []), [rules, columnIndex, rows]);

  return {
    hidden,
    pinned,
    rules,
    changeRules,
    toggleHide,
    togglePin: togglePinShown,
    hide,
    pinToggle,
    showAll,
    unpinAll,
    rowHighlight: highlightActive ? rowHighlight : undefined,
  };
}
