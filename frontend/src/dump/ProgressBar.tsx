export function ProgressBar({ value }: { value: number }) {
  return (
    <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-[var(--surface-well)]">
      <div className="h-full rounded-full bg-accent-strong transition-[width] duration-150" style={{ width: `${value}%` }} />
    </div>
  );
}
