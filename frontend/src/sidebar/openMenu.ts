import type { MouseEvent } from 'react';
import type { PopupMenuEntry } from '@/ui/PopupMenu';

export type MenuPoint = { clientX: number; clientY: number; preventDefault: () => void };
// Opens a context menu at a pointer event or at a point under a button.
export type OpenMenu = (e: MouseEvent | MenuPoint, items: PopupMenuEntry[]) => void;
