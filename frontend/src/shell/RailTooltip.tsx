import { keyLabel } from '@/lib/keys';
import { cx } from '@/ui/cx';

export interface RailTip {
  top: number;
  left: number;
  title: string;
  detail: { text: string; tone?: 'rose' | 'amber' | 'sky' }[];
  hint?: string;
}

// The tooltip beside a rail button: a title with its shortcut, then details.
export function RailTooltip({ tip }: { tip: RailTip }) {
  return (
    <div
      role="tooltip"
      style={{ top: tip.top, left: tip.left }}
      className="pointer-events-none fixed z-[55] max-w-[280px] -translate-y-1/2 rounded-lg bg-panel px-2.5 py-1.5 shadow-[var(--shadow-pop)]"
    >
      <div className="flex items-center gap-2 text-sm font-medium text-fg">
        <span className="truncate">{tip.title}</span>
        {tip.hint && <span className="text-2xs text-fg-faint">{keyLabel(tip.hint)}</span>}
      </div>
      <div className="mt-0.5 flex flex-wrap gap-x-1.5 text-xs text-fg-subtle">
        {tip.detail.map((d, i) => (
          <span key={i} className={cx(d.tone === 'rose' && 'text-rose-400', d.tone === 'amber' && 'text-amber-400', d.tone === 'sky' && 'text-sky-400')}>
            {i > 0 && <span className="mr-1.5 text-fg-faint">·</span>}
            {d.text}
          </span>
        ))}
      </div>
    </div>
  );
}
