import type { ReactNode } from 'react';

// A titled group of fields in the account form.
export function FormSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-2xs font-semibold tracking-wide text-fg-faint uppercase">{title}</h3>
      {children}
    </section>
  );
}
