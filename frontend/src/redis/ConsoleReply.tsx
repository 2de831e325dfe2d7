import { useVirtualizer } from '@tanstack/react-virtual';
import { type RefObject, useMemo } from 'react';

// Past this many lines one <pre> costs Chromium seconds of layout (KEYS * on 50k keys), so
// only the lines in view are drawn; the Copy action still copies the whole reply.
export const VIRTUAL_LINES = 2000;
// One line of text-[12.5px] leading-5: every line has this height, so nothing is measured.
const LINE = 20;

const text = 'font-mono text-[12.5px] leading-5 text-fg select-text';

export function ConsoleReply({ value, scroller }: { value: string; scroller: RefObject<HTMLDivElement | null> }) {
  const lines = useMemo(() => (value.length > VIRTUAL_LINES ? value.split('\n') : null), [value]);
  if (!lines || lines.length <= VIRTUAL_LINES) return <pre className={`${text} whitespace-pre-wrap`}>{value}</pre>;
  return <ReplyLines lines={lines} scroller={scroller} />;
}

function ReplyLines({ lines, scroller }: { lines: string[]; scroller: RefObject<HTMLDivElement | null> }) {
  const virtual = useVirtualizer({ count: lines.length, getScrollElement: () => scroller.current, estimateSize: () => LINE, overscan: 40 });
  return (
    <div data-reply-lines={lines.length} style={{ height: virtual.getTotalSize() }} className={`${text} relative w-full min-w-max`}>
      {virtual.getVirtualItems().map((row) => (
        <div key={row.key} data-line={row.index + 1} className="absolute left-0 whitespace-pre" style={{ top: row.start, height: LINE }}>
          {lines[row.index]}
        </div>
      ))}
    </div>
  );
}
