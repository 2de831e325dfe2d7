import { type RefObject, useEffect, useMemo, useState } from 'react';
import { flushSync } from 'react-dom';
import { LineIndex } from './lineIndex';
import { numberItems } from './replyItems';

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

// lines: the reply's, as the back end counted them (0: not counted). items: value holds an
// array's members, numbered and quoted as they are drawn (replyItems). height: the scroller's,
// as last laid out (the window's before that). A long reply is never split into strings: the
// lines in view are cut from it as they are drawn.
export function ConsoleReply({ value, lines, items, scroller, height }: { value: string; lines: number; items: boolean; scroller: RefObject<HTMLDivElement | null>; height: number }) {
  const index = useMemo(() => (value.length > VIRTUAL_LINES ? new LineIndex(value, lines) : null), [value, lines]);
  const windowed = index !== null && index.count > VIRTUAL_LINES;
  const whole = useMemo(() => (windowed || !items ? value : numberItems(value)), [windowed, items, value]);
  if (!index || !windowed) return <pre className={`${text} whitespace-pre-wrap`}>{whole}</pre>;
  return <ReplyLines value={value} items={items} index={index} scroller={scroller} height={height || window.innerHeight} />;
}

// The window of lines follows the scroller's offset as scroll events give it. It is one
// block of text: a reply arrives with one element to style and lay out, not one a line.
function ReplyLines({ value, items, index, scroller, height }: { value: string; items: boolean; index: LineIndex; scroller: RefObject<HTMLDivElement | null>; height: number }) {
  const [top, setTop] = useState(0);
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
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => el.removeEventListener('scroll', onScroll);
  }, [scroller]);

  const count = index.count;
  const first = Math.max(0, Math.min(count - 1, Math.floor(top / LINE) - OVERSCAN));
  const end = Math.max(first + 1, Math.min(count, Math.ceil((top + height) / LINE) + OVERSCAN));
  const inView = value.slice(index.start(first), index.end(end - 1));
  return (
    <div data-reply-lines={count} style={{ height: count * LINE }} className={`${text} relative w-full min-w-max`}>
      <pre data-lines-from={first + 1} data-lines-to={end} className="absolute left-0 whitespace-pre" style={{ top: first * LINE }}>
        {items ? numberItems(inView, first) : inView}
      </pre>
    </div>
  );
}
