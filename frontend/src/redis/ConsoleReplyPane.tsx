import { CircleCheck, CircleX, Copy } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { RedisResult } from '@/api/gen/types';
import { copyText } from '@/lib/clipboard';
import { formatDuration } from '@/lib/format';
import { useAppStore } from '@/store/appStore';
import { KeyHint, LoadingSpinner, PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { ConsoleReply } from './ConsoleReply';
import { replyText } from './replyItems';
import { commandWord } from './redisModel';

export interface ConsoleRun {
  results: RedisResult[];
  durationMs: number;
  error: string | null;
  script: string;
}

const alert = 'rounded-md bg-rose-500/10 p-3 font-mono text-xs break-words whitespace-pre-wrap text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700';

// The Redis console's output: the reply of the chosen command of the last run, one chip a
// command when the script had several.
export function ConsoleReplyPane({ run, running, active, selected, onSelect }: { run: ConsoleRun | null; running: boolean; active: boolean; selected: number; onSelect: (index: number) => void }) {
  const replyBox = useRef<HTMLDivElement>(null);
  const replyTop = useRef(0);
  const results = run?.results ?? [];
  const result = results[selected];
  const failed = !!run?.error || !!result?.error;
  const many = results.length > 1;
  // Known before a reply comes, so that drawing it reads no layout.
  const [boxHeight, setBoxHeight] = useState(0);
  useEffect(() => {
    const el = replyBox.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(([entry]) => setBoxHeight(entry.contentRect.height));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  // Each reply opens at its top; a hidden tab loses its scroll offset, so it comes back on return.
  // Written only when off the top: a write lays the page out at once, before the reply is drawn.
  useLayoutEffect(() => {
    if (replyTop.current !== 0 && replyBox.current) replyBox.current.scrollTop = 0;
    replyTop.current = 0;
  }, [result]);
  useLayoutEffect(() => {
    if (active && replyBox.current) replyBox.current.scrollTop = replyTop.current;
  }, [active]);

  return (
    <>
      <div className="relative flex h-9 shrink-0 items-center gap-2 border-b border-line-soft px-3 text-xs">
        {/* The faces a reply is drawn in, loaded before it comes: a face's first use costs a
            layout several milliseconds (the font is looked up and its rendering asked for). */}
        <span aria-hidden className="invisible absolute">
          <span className="font-mono text-[12.5px]">1</span>
          <span className="font-mono font-semibold">K</span>
        </span>
        {running ? (
          <span className="flex items-center gap-1.5 text-fg-subtle">
            <LoadingSpinner /> Running…
          </span>
        ) : failed ? (
          <span className="flex items-center gap-1.5 font-medium text-rose-400 light:text-rose-600">
            <CircleX className="size-3.5" /> Failed
          </span>
        ) : result ? (
          <span data-reply-head="" className="flex items-center gap-1.5 text-fg-muted">
            <CircleCheck className="size-3.5 text-emerald-400" />
            <span className="font-mono font-semibold text-fg">{commandWord(result.command)}</span>
            <span className="text-fg-faint">·</span>
            <span className="tabular-nums">{formatDuration(many ? run!.durationMs : result.durationMs)}</span>
            {many && <span className="text-fg-subtle">· {results.length} commands</span>}
          </span>
        ) : (
          <span className="text-fg-subtle">Replies appear here</span>
        )}
        {!running && many && (
          <div className="flex min-w-0 flex-1 gap-1 overflow-x-auto">
            {results.map((r, i) => (
              <button
                key={i}
                type="button"
                data-chip={i + 1}
                onClick={() => onSelect(i)}
                className={cx(
                  'h-5 shrink-0 rounded px-1.5 font-mono text-2xs',
                  i === selected ? 'bg-accent-strong/25 text-fg ring-1 ring-accent/50 ring-inset' : 'bg-[var(--surface-chip)] text-fg-subtle hover:text-fg',
                  r.error && 'text-rose-400 light:text-rose-600',
                )}
              >
                {i + 1}·{commandWord(r.command)}
              </button>
            ))}
          </div>
        )}
        {!running && result && result.value && !result.error && (
          <PushButton
            size="xs"
            variant="ghost"
            className="ml-auto"
            icon={<Copy className="size-3" />}
            onClick={async () => {
              if (await copyText(replyText(result))) useAppStore.getState().toast('success', 'Copied reply');
            }}
          >
            Copy
          </PushButton>
        )}
      </div>
      <div
        data-reply=""
        ref={replyBox}
        onScroll={(e) => {
          if (active) replyTop.current = e.currentTarget.scrollTop;
        }}
        className="min-h-0 flex-1 overflow-auto p-3"
      >
        {run?.error ? (
          <div role="alert" className={alert}>
            {run.error}
          </div>
        ) : result?.error ? (
          <div role="alert" className={alert}>
            {result.error}
            {many && <div className="mt-2 border-t border-rose-500/25 pt-2 text-fg-subtle">{result.command}</div>}
          </div>
        ) : result ? (
          <ConsoleReply value={result.value} lines={result.lines ?? 0} items={!!result.items} scroller={replyBox} height={boxHeight} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-xs text-fg-subtle">
            {(
              [
                ['⌘↩', 'run line'],
                ['⇧⌘↩', 'run all'],
                ['⌃Space', 'commands'],
              ] as const
            ).map(([keys, what]) => (
              <span key={what} className="flex items-center gap-1.5">
                <KeyHint>{keys}</KeyHint> {what}
              </span>
            ))}
          </div>
        )}
      </div>
    </>
  );
}
