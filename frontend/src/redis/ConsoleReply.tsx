import { type RefObject, useEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';

// Past this many lines one <pre> costs Chromium seconds of layout (KEYS * on 50k keys), so
// only the lines in view are drawn; the Copy action still copies the whole reply.
export const VIRTUAL_LINES = 2000;
// One line of text-[12.5px] leading-5: every line has this height, so nothing is measured.
const LINE = 20;
// Lines drawn above and below the view; also covers the reply's offset inside its scroller.
// Few: every line drawn is laid out when a reply arrives, and the window follows each scroll
// event before its frame is painted.
const OVERSCAN = 10;

const text = 'font-mono text-[12.5px] leading-5 text-fg select-text';

// Where each line of text starts. A long reply is never split into strings: the lines in
// view are cut from it as they are drawn.
export function lineStarts(value: string): number[] {
  const starts = [0];
  for (let i = value.indexOf('\n'); i !== -1; i = value.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

export function ConsoleReply({ value, scroller }: { value: string; scroller: RefObject<HTMLDivElement | null> }) {
  const starts = useMemo(() => (value.length > VIRTUAL_LINES ? lineStarts(value) : null), [value]);
  if (!starts || starts.length <= VIRTUAL_LINES) return <pre className={`${text} whitespace-pre-wrap`}>{value}</pre>;
  return <ReplyLines value={value} starts={starts} scroller={scroller} />;
}

// The window of lines follows the scroller's offset as scroll events give it, and is as tall
// as the window (the scroller is never taller): drawing a reply reads no layout.
function ReplyLines({ value, starts, scroller }: { value: string; starts: readonly number[]; scroller: RefObject<HTMLDivElement | null> }) {
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(() => window.innerHeight);
  // A new reply opens at its top (its console scrolls back there).
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setTop(0);
  }
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onScroll = () => flushSync(() => setTop(el.scrollTop));
    const onResize = () => setHeight(window.innerHeight);
    el.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onResize);
    return () => {
      el.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onResize);
    };
  }, [scroller]);

  const count = starts.length;
  const first = Math.max(0, Math.min(count, Math.floor(top / LINE) - OVERSCAN));
  const end = Math.min(count, Math.ceil((top + height) / LINE) + OVERSCAN);
  const lines = [];
  for (let i = first; i < end; i++) {
    const to = i + 1 < count ? starts[i + 1] - 1 : value.length;
    lines.push(
      <div key={i} data-line={i + 1} className="absolute left-0 whitespace-pre" style={{ top: i * LINE, height: LINE }}>
        {value.slice(starts[i], to)}
      </div>,
    );
  }
  return (
    <div data-reply-lines={count} style={{ height: count * LINE }} className={`${text} relative w-full min-w-max`}>
      {lines}
    </div>
  );
}
