import { TextInput } from '@/ui/inputs';

const placeholders: Record<string, string> = {
  mongodb: 'Paste mongodb:// or mongodb+srv://…',
  redis: 'Paste redis:// or rediss://…',
};

// A connection URL that fills the form. It is read when it is complete: pasted, or typed and
// then Enter or leaving the box; read key by key, "redis://1" would already fill the form.
// onRead answers whether the text was a URL.
export function QuickFillField({
  kind,
  value,
  onChange,
  filled,
  onRead,
}: {
  kind: string;
  value: string;
  onChange: (text: string) => void;
  filled: boolean;
  onRead: (text: string) => boolean;
}) {
  return (
    <div className="flex flex-col gap-1">
      <TextInput
        mono
        aria-label="Quick Fill from URL"
        value={value}
        placeholder={placeholders[kind] ?? 'Quick fill from URL · Paste a connection string…'}
        onChange={(e) => onChange(e.target.value)}
        onPaste={(e) => {
          const el = e.currentTarget;
          const pasted = e.clipboardData.getData('text');
          const text = el.value.slice(0, el.selectionStart ?? el.value.length) + pasted + el.value.slice(el.selectionEnd ?? el.value.length);
          if (onRead(text)) e.preventDefault();
        }}
        onBlur={() => void onRead(value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          // Enter fills the form; saving waits for the user's own choice of protection.
          e.preventDefault();
          e.stopPropagation();
          onRead(value);
        }}
      />
      {filled && <span className="text-xs text-emerald-400 light:text-emerald-600">Filled from URL. Brume won’t store the URL.</span>}
    </div>
  );
}
