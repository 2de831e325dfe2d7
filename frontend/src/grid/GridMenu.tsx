import { PopupMenu } from '@/ui/PopupMenu';
import { cellMenuItems, headerMenuItems, type CellMenuArgs, type HeaderMenuArgs } from './gridMenus';
import type { GridMenuState } from './useGridPointer';

export interface GridMenuProps {
  menu: GridMenuState;
  cell: Omit<CellMenuArgs, 'r' | 'c' | 'targets'> & { targetsFor: (r: number) => number[] };
  header: Omit<HeaderMenuArgs, 'c' | 'resetWidth'> & { resetWidth: (c: number) => void };
  onClose: () => void;
}

// The context menu of a cell (or row number) or of a column header.
export function GridMenu({ menu, cell, header, onClose }: GridMenuProps) {
  const items =
    menu.kind === 'cell'
      ? cellMenuItems({ ...cell, r: menu.r, c: menu.c, targets: cell.targetsFor(menu.r) })
      : headerMenuItems({ ...header, c: menu.c, resetWidth: () => header.resetWidth(menu.c) });
  return <PopupMenu x={menu.x} y={menu.y} onClose={onClose} items={items} />;
}
