import { ChevronDown, ChevronRight, Filter, Flame, HardDrive, Info, Scale, ScanLine, type LucideIcon } from 'lucide-react';
import { keyLabel } from '@/lib/keys';
import { useMemo, useRef, useState } from 'react';
import { formatDuration } from '@/lib/format';
import { cx } from '@/ui/cx';
import { count, planInsights, walk, type FlagKind, type PlanNode, type QueryPlan } from './planModel';

const KINDS: Record<FlagKind, { label: string; icon: LucideIcon; tone: string; chip: string }> = {
  hot: { label: 'Slowest step', icon: Flame, tone: 'text-rose-400 light:text-rose-600', chip: 'bg-rose-500/10 ring-rose-400/25' },
  spill: { label: 'Spilled to disk', icon: HardDrive, tone: 'text-amber-400 light:text-amber-600', chip: 'bg-amber-500/10 ring-amber-400/25' },
  estimate: { label: 'Row estimate off', icon: Scale, tone: 'text-violet-400 light:text-violet-600', chip: 'bg-violet-500/10 ring-violet-400/25' },
  filter: { label: 'Wasteful filter', icon: Filter, tone: 'text-amber-400 light:text-amber-600', chip: 'bg-amber-500/10 ring-amber-400/25' },
  scan: { label: 'Full scan', icon: ScanLine, tone: 'text-amber-400 light:text-amber-600', chip: 'bg-amber-500/10 ring-amber-400/25' },
};

// Row counts: millions with one decimal, others whole with separators.
export function planRows(n: number): string {
  return n >= 1_000_000 ? `${(n / 1_000_000).toFixed(1)}M` : count(n);
}

type Mode = 'analyzed' | 'estimated' | 'bare';

export function QueryPlanView({ plan, note, measurable = true }: { plan: QueryPlan; note?: string; measurable?: boolean }) {
  const [collapsed, setCollapsed] = useState<Set<number>>(new Set());
  const [selected, setSelected] = useState<number | null>(null);
  const rowRefs = useRef(new Map<number, HTMLDivElement>());

  const { all, parents, maxSelf, hotId, mode } = useMemo(() => {
    const all: { node: PlanNode; depth: number }[] = [];
    const parents = new Map<number, number[]>();
    let maxSelf = 0;
    let hasEstimate = false;
    walk(plan.root, (node, ancestors) => {
      all.push({ node, depth: ancestors.length });
      parents.set(node.id, ancestors.map((a) => a.id));
      maxSelf = Math.max(maxSelf, node.selfMs ?? 0);
      if (node.estRows !== undefined || node.cost !== undefined) hasEstimate = true;
    });
    const hot = all.find((r) => r.node.flags.some((f) => f.kind === 'hot'));
    const mode: Mode = plan.analyzed ? 'analyzed' : hasEstimate ? 'estimated' : 'bare';
    return { all, parents, maxSelf, hotId: hot?.node.id ?? -1, mode };
  }, [plan]);
  const insights = useMemo(() => planInsights(plan).slice(0, 6), [plan]);

  const visible = all.filter(({ node }) => !(parents.get(node.id) ?? []).some((p) => collapsed.has(p)));
  const toggle = (id: number) =>
    setCollapsed((c) => {
      const next = new Set(c);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const reveal = (node: PlanNode) => {
    setCollapsed((c) => {
      const next = new Set(c);
      for (const p of parents.get(node.id) ?? []) next.delete(p);
      return next;
    });
    setSelected(node.id);
    requestAnimationFrame(() => rowRefs.current.get(node.id)?.scrollIntoView({ block: 'nearest' }));
  };

  const headings =
    mode === 'analyzed' ? ['Rows', 'Est. rows', 'Loops', 'Self time'] : mode === 'estimated' ? ['Est. rows', 'Cost'] : [];
  const grid =
    mode === 'analyzed' ? 'minmax(0,1fr) 84px 84px 60px 180px' : mode === 'estimated' ? 'minmax(0,1fr) 96px 96px' : 'minmax(0,1fr)';

  return (
    <div data-plan-view="" className="flex h-full min-h-0 flex-col text-sm">
      <div className="flex shrink-0 flex-wrap items-center gap-x-4 gap-y-1 border-b border-line-soft px-3 py-2 text-xs text-fg-muted">
        {plan.analyzed ? (
          <>
            {plan.executionMs !== undefined && (
              <span>
                Execution <span className="font-medium text-fg tabular-nums">{formatDuration(plan.executionMs)}</span>
              </span>
            )}
            {plan.planningMs !== undefined && (
              <span>
                Planning <span className="font-medium text-fg tabular-nums">{formatDuration(plan.planningMs)}</span>
              </span>
            )}
          </>
        ) : (
          <span>{measurable ? `Estimated plan. ${keyLabel('⇧Click')} Explain to run the query and measure it.` : 'Query plan'}</span>
        )}
        {note && (
          <span data-plan-note="" className="inline-flex items-center gap-1.5 text-sky-400 light:text-sky-700">
            <Info className="size-3.5" />
            {note}
          </span>
        )}
      </div>

      {insights.length > 0 && (
        <div className="flex shrink-0 flex-col gap-1 border-b border-line-soft px-3 py-2">
          {insights.map(({ node, flag }, i) => {
            const k = KINDS[flag.kind];
            const Icon = k.icon;
            return (
              <button
                key={`${node.id}-${flag.kind}-${i}`}
                type="button"
                data-insight={flag.kind}
                onClick={() => reveal(node)}
                className={cx('flex min-w-0 items-center gap-2 rounded-md px-2 py-1 text-left text-xs ring-1 ring-inset hover:brightness-125', k.chip)}
              >
                <Icon className={cx('size-3.5 shrink-0', k.tone)} />
                <span className={cx('shrink-0 font-semibold', k.tone)}>{k.label}</span>
                <span className="shrink-0 truncate font-mono text-fg" style={{ maxWidth: '40%' }}>
                  {node.op}
                  {node.target ? ` · ${node.target}` : ''}
                </span>
                <span className="min-w-0 truncate text-fg-muted">{flag.text}</span>
              </button>
            );
          })}
        </div>
      )}

      <div className="min-h-0 flex-1 overflow-auto">
        <div
          className="sticky top-0 z-10 grid border-b border-[var(--grid-header-line)] bg-[var(--surface-grid-header)] px-3 text-2xs font-semibold tracking-wide text-fg-subtle uppercase"
          style={{ gridTemplateColumns: grid }}
        >
          <div className="py-1.5">Operation</div>
          {headings.map((h) => (
            <div key={h} className={cx('py-1.5', h === 'Self time' ? 'pl-3' : 'text-right')}>
              {h}
            </div>
          ))}
        </div>
        {visible.map(({ node, depth }) => {
          const isSel = selected === node.id;
          const estFlag = node.flags.some((f) => f.kind === 'estimate');
          const shown = isSel ? node.details : node.details.slice(0, 2);
          const rows = mode === 'analyzed' ? node.actRows : node.estRows;
          const second = mode === 'analyzed' ? node.estRows : node.cost;
          return (
            <div
              key={node.id}
              ref={(el) => {
                if (el) rowRefs.current.set(node.id, el);
                else rowRefs.current.delete(node.id);
              }}
              role="row"
              aria-selected={isSel}
              data-plan-node={node.id}
              onClick={() => setSelected(isSel ? null : node.id)}
              className={cx(
                'grid cursor-default border-b border-[var(--grid-line)] px-3 hover:bg-[var(--surface-grid-row-hover)]',
                isSel && 'bg-[var(--surface-grid-selected)] hover:bg-[var(--surface-grid-selected)]',
              )}
              style={{ gridTemplateColumns: grid }}
            >
              <div className="min-w-0 py-1" style={{ paddingLeft: depth * 14 }}>
                <div className="flex min-w-0 items-center gap-1">
                  {node.children.length > 0 ? (
                    <button
                      type="button"
                      aria-label={collapsed.has(node.id) ? 'Expand' : 'Collapse'}
                      title={collapsed.has(node.id) ? 'Expand' : 'Collapse'}
                      onClick={(e) => {
                        e.stopPropagation();
                        toggle(node.id);
                      }}
                      className="flex size-4 shrink-0 items-center justify-center rounded text-fg-subtle hover:bg-hover hover:text-fg"
                    >
                      {collapsed.has(node.id) ? <ChevronRight className="size-3" /> : <ChevronDown className="size-3" />}
                    </button>
                  ) : (
                    <span className="size-4 shrink-0" />
                  )}
                  <span title={node.op} className="truncate font-mono text-[12px] font-medium text-fg">
                    {node.op}
                  </span>
                  {node.target && <span className="truncate font-mono text-[12px] text-sky-400 light:text-sky-700">{node.target}</span>}
                  {node.flags.map((f, i) => {
                    const Icon = KINDS[f.kind].icon;
                    return (
                      <span key={i} title={f.text} data-flag={f.kind} data-tone={f.tone} className={cx('shrink-0', KINDS[f.kind].tone, f.tone === 'info' && 'opacity-45')}>
                        <Icon className="size-3.5" />
                      </span>
                    );
                  })}
                </div>
                {(shown.length > 0 || (isSel && node.flags.length > 0)) && (
                  <div className="mt-0.5 flex flex-col gap-0.5 pl-5 font-mono text-2xs text-fg-subtle">
                    {shown.map((d, i) => (
                      <span key={i} className={cx(!isSel && 'truncate', isSel && 'break-words whitespace-pre-wrap')}>
                        {d}
                      </span>
                    ))}
                    {!isSel && node.details.length > 2 && <span className="text-fg-faint">+{node.details.length - 2} more</span>}
                    {isSel &&
                      node.flags.map((f, i) => (
                        <span key={`f${i}`} className={cx('font-sans', KINDS[f.kind].tone)}>
                          {f.text}
                        </span>
                      ))}
                  </div>
                )}
              </div>
              {mode !== 'bare' && (
                <>
                  <div className={cx('py-1 text-right font-mono text-[12px] tabular-nums', estFlag ? 'text-violet-400 light:text-violet-600' : 'text-fg')}>
                    {rows !== undefined ? planRows(rows) : ''}
                  </div>
                  <div className="py-1 text-right font-mono text-[12px] text-fg-muted tabular-nums">
                    {second !== undefined ? (mode === 'analyzed' ? planRows(second) : count(second)) : ''}
                  </div>
                </>
              )}
              {mode === 'analyzed' && (
                <>
                  <div className="py-1 text-right font-mono text-[12px] text-fg-muted tabular-nums">
                    {node.loops !== undefined && node.loops !== 1 ? count(node.loops) : ''}
                  </div>
                  <div className="flex items-center gap-2 py-1 pl-3">
                    <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-[var(--surface-chip)]">
                      <div
                        data-self-bar=""
                        className={cx('h-full rounded-full', node.id === hotId ? 'bg-rose-500' : 'bg-accent/70')}
                        style={{ width: `${maxSelf > 0 ? Math.max(2, ((node.selfMs ?? 0) / maxSelf) * 100) : 0}%` }}
                      />
                    </div>
                    <span className="w-16 shrink-0 text-right font-mono text-2xs text-fg-muted tabular-nums">
                      {node.selfMs !== undefined ? formatDuration(node.selfMs) : ''}
                    </span>
                  </div>
                </>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
