import { useCallback, useEffect, useState, type RefObject } from 'react';
import type { Cell } from '@/api/gen/types';
import { prettyJson } from '@/lib/sqlTextTools';
import type { ColumnFacts, Row } from './gridModel';
import type { DataGridProps } from './gridTypes';
import { useResetOn } from './gridHooks';
import type { EditDirection } from './InlineCellEditor';

export interface EditorState {
  r: number;
  c: number;
  initial: string;
}
export interface ViewerState {
  r: number;
  c: number;
  editable: boolean;
}

export type GridEditing = ReturnType<typeof useGridEditing>;

interface EditingInput {
  props: RefObject<DataGridProps>;
  rows: readonly Row[];
  facts: ColumnFacts[];
  namesKey: string;
  order: number[];
  position: Int32Array;
  cols: number[];
  moveTo: (r: number, c: number) => void;
  focusGrid: () => void;
}

// The inline editor and the value viewer: which cell each is open on, and staging what they
// save with the caller (only values that differ from the row's).
export function useGridEditing(p: EditingInput) {
  const { props, rows, facts, order, position, cols, moveTo, focusGrid } = p;
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [viewer, setViewer] = useState<ViewerState | null>(null);
  useResetOn(p.namesKey, () => {
    setEditor(null);
    setViewer(null);
  });

  // Keep hidden columns from holding the editor.
  useEffect(() => {
    if (editor && !cols.includes(editor.c)) setEditor(null);
  }, [cols, editor]);

  // Short one-line values are edited in the cell; others open the viewer to edit them there.
  const startEdit = useCallback(
    (r: number, c: number) => {
      const current = props.current;
      if (!current.editable || current.rowStatus?.(r) === 'deleted') return;
      if (current.canEditCell && !current.canEditCell(r, c)) return setViewer({ r, c, editable: false });
      const value = rows[r]?.[c] ?? null;
      if (value && (value.length > 120 || value.includes('\n') || prettyJson(value) !== null || facts[c].json)) {
        return setViewer({ r, c, editable: true });
      }
      setEditor({ r, c, initial: value ?? '' });
    },
    [rows, facts, props],
  );

  const openViewer = useCallback((r: number, c: number) => setViewer({ r, c, editable: false }), []);
  const openViewerOrEdit = useCallback(
    (r: number, c: number) => {
      if (props.current.editable) startEdit(r, c);
      else openViewer(r, c);
    },
    [startEdit, openViewer, props],
  );

  const stage = useCallback(
    (r: number, c: number, value: Cell) => {
      const current = rows[r]?.[c] ?? null;
      if (value !== current) props.current.onEditCell?.(r, c, value);
    },
    [rows, props],
  );

  const commitEditor = useCallback(
    (value: Cell, direction: EditDirection) => {
      if (!editor) return;
      stage(editor.r, editor.c, value);
      setEditor(null);
      if (direction === 'down') {
        const at = Math.min(order.length - 1, position[editor.r] + 1);
        if (at >= 0) moveTo(order[at], editor.c);
      } else if (direction === 'right') {
        const i = Math.min(cols.length - 1, cols.indexOf(editor.c) + 1);
        moveTo(editor.r, cols[i]);
      }
      focusGrid();
    },
    [editor, stage, order, position, cols, moveTo, focusGrid],
  );

  const cancelEditor = useCallback(() => {
    setEditor(null);
    focusGrid();
  }, [focusGrid]);

  const closeViewer = useCallback(() => {
    setViewer(null);
    focusGrid();
  }, [focusGrid]);
  const saveViewer = useCallback(
    (value: Cell) => {
      if (viewer) stage(viewer.r, viewer.c, value);
      closeViewer();
    },
    [viewer, stage, closeViewer],
  );

  return { editor, viewer, startEdit, openViewer, openViewerOrEdit, commitEditor, cancelEditor, closeViewer, saveViewer };
}
