import { Monitor, Moon, Plus, Sun } from 'lucide-react';
import type { MouseEvent } from 'react';
import { useGridDensity } from '@/lib/gridDensity';
import { cycleTheme, themeLabels, useThemePreference } from '@/lib/theme';
import { useAppStore } from '@/store/appStore';
import type { PopupMenuEntry } from '@/ui/PopupMenu';
import { addMenu, appearanceMenu } from './railMenus';
import type { RailTip } from './RailTooltip';

// The rail's bottom buttons: the theme (click cycles, right-click chooses, with row
// density) and Connect or Add.
export function RailFooter({
  showTip,
  showMenu,
}: {
  showTip: (el: HTMLElement, tip: Omit<RailTip, 'top' | 'left'>) => void;
  showMenu: (x: number, y: number, items: PopupMenuEntry[]) => void;
}) {
  const pref = useThemePreference();
  const density = useGridDensity();
  const themeIcon = pref === 'light' ? <Sun className="size-4" /> : pref === 'system' ? <Monitor className="size-4" /> : <Moon className="size-4" />;
  const openAddMenu = (ev: MouseEvent<HTMLButtonElement>) => {
    const r = ev.currentTarget.getBoundingClientRect();
    showMenu(r.right + 8, r.top - 150, addMenu(useAppStore.getState()));
  };
  return (
    <div className="flex flex-col items-center gap-1.5">
      <button
        type="button"
        aria-label={`Appearance: ${themeLabels[pref]}`}
        onMouseEnter={(ev) =>
          showTip(ev.currentTarget, {
            title: `Appearance: ${themeLabels[pref]}`,
            detail: [{ text: 'Click to cycle · Right-click for theme and row density' }],
          })
        }
        onClick={() => {
          const next = cycleTheme();
          useAppStore.getState().toast('info', `Theme: ${themeLabels[next]}`);
        }}
        onContextMenu={(ev) => {
          ev.preventDefault();
          showMenu(ev.clientX, ev.clientY, appearanceMenu(density));
        }}
        className="flex size-8 items-center justify-center rounded-full text-fg-subtle hover:bg-hover hover:text-fg"
      >
        {themeIcon}
      </button>
      <button
        type="button"
        aria-label="Connect or Add"
        onMouseEnter={(ev) => showTip(ev.currentTarget, { title: 'Connect or Add', detail: [{ text: 'Connect to saved, import, or create new' }] })}
        onClick={openAddMenu}
        className="flex size-9 items-center justify-center rounded-full bg-raised text-fg-muted ring-1 ring-line-soft ring-inset transition-[border-radius] hover:rounded-[10px] hover:text-fg"
      >
        <Plus className="size-[18px]" />
      </button>
    </div>
  );
}
