// Read-only display of SQL or shell text.
export function ReadOnlyCode({ text, height = 240 }: { text: string; dialect?: string; height?: number }) {
  return (
    <pre
      style={{ height }}
      className="selectable overflow-auto rounded-md bg-[var(--surface-well)] p-2.5 font-mono text-xs leading-5 text-fg ring-1 ring-line-soft ring-inset"
    >
      {text}
    </pre>
  );
}
