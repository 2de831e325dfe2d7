import { useEffect, useState, type MouseEvent } from 'react';
import type { TableInfo } from '@/api/gen/types';
import { rangeKeys, tableKey } from './sidebarModel';

// The tables picked in the sidebar: a plain click opens one, Shift picks a range from the anchor
// (or the open table), Ctrl adds or removes one. A change of database drops the selection.
export function useTableSelection(rows: TableInfo[], activeKey: string | null, database: string, open: (t: TableInfo) => void) {
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  useEffect(() => {
    setSelected(new Set());
    setAnchor(null);
  }, [database]);

  const clear = () => setSelected(new Set());
  const click = (e: MouseEvent, t: TableInfo) => {
    const key = tableKey(t);
    const toggle = e.metaKey || e.ctrlKey;
    if (e.shiftKey) {
      const range = rangeKeys(rows, anchor ?? activeKey, key);
      setSelected((cur) => new Set(toggle ? [...cur, ...range] : range));
      if (!anchor) setAnchor(key);
    } else if (toggle) {
      setSelected((cur) => {
        const next = new Set(cur);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
      setAnchor(key);
    } else {
      setSelected(new Set());
      setAnchor(key);
      open(t);
    }
  };
  return { selected, clear, click };
}
