import { memo, type ReactNode } from 'react';

const LIMIT = 65536;
const TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|\b(true|false)\b|\b(null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|([{}[\],:])/g;

// JSON text with theme colours; long texts stay plain.
export const JsonHighlight = memo(function JsonHighlight({ code }: { code: string }) {
  if (code.length > LIMIT) return <pre className="font-mono text-[12px] whitespace-pre-wrap">{code}</pre>;
  const out: ReactNode[] = [];
  let last = 0;
  let k = 0;
  for (const m of code.matchAll(TOKEN)) {
    const at = m.index ?? 0;
    if (at > last) out.push(code.slice(last, at));
    if (m[1] !== undefined) {
      if (m[2] !== undefined) {
        out.push(<span key={k++} style={{ color: 'var(--syn-key)' }}>{m[1]}</span>);
        out.push(<span key={k++} style={{ color: 'var(--syn-punct)' }}>{m[2]}</span>);
      } else {
        out.push(<span key={k++} style={{ color: 'var(--syn-string)' }}>{m[1]}</span>);
      }
    } else if (m[3] !== undefined) out.push(<span key={k++} style={{ color: 'var(--syn-bool)' }}>{m[3]}</span>);
    else if (m[4] !== undefined) out.push(<span key={k++} style={{ color: 'var(--syn-null)', fontStyle: 'italic' }}>{m[4]}</span>);
    else if (m[5] !== undefined) out.push(<span key={k++} style={{ color: 'var(--syn-number)' }}>{m[5]}</span>);
    else out.push(<span key={k++} style={{ color: 'var(--syn-punct)' }}>{m[6]}</span>);
    last = at + m[0].length;
  }
  if (last < code.length) out.push(code.slice(last));
  return <pre className="font-mono text-[12px] leading-5 whitespace-pre-wrap">{out}</pre>;
});
