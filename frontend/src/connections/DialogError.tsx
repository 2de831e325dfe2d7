// A failure shown inside a dialog that stays open.
export function DialogError({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div role="alert" className="rounded-md bg-rose-500/10 px-3 py-2 text-xs text-rose-300 light:text-rose-700">
      {text}
    </div>
  );
}
