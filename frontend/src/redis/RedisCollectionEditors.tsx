import { Check, Pencil, Trash2, X } from 'lucide-react';
import { useMemo, useRef, useState, type ReactNode } from 'react';
import type { RedisExpect, RedisKeyDetail } from '@/api/gen/types';
import { formatCount } from '@/lib/format';
import { keyLabel } from '@/lib/keys';
import { PushButton } from '@/ui/buttons';
import { cx } from '@/ui/cx';
import { TextInput } from '@/ui/inputs';
import { SearchField } from '@/ui/SearchField';
import { useFindShortcut } from '@/ui/useFindShortcut';

// Sends commands through the key tab's change step, with the success message, an optional
// follow-up once applied, and the values as loaded that the key must still hold.
export type Change = (commands: string[][], message: string, after?: () => void, expect?: RedisExpect[]) => void;

interface EditorProps {
  detail: RedisKeyDetail;
  change: Change;
  saving: boolean;
}

function Bar({ children }: { children: ReactNode }) {
  return <div className="flex h-11 shrink-0 items-center gap-2 border-b border-line-soft px-3">{children}</div>;
}

function Table({ head, children }: { head: ReactNode; children: ReactNode }) {
  return (
    <div className="min-h-0 flex-1 overflow-auto">
      <table className="w-full border-collapse text-[12.5px]">
        <thead className="sticky top-0 z-[1] bg-panel text-left text-2xs font-semibold tracking-wide text-fg-subtle uppercase shadow-[inset_0_-1px_0_var(--line-soft)]">
          {head}
        </thead>
        <tbody className="font-mono">{children}</tbody>
      </table>
    </div>
  );
}

// A field of an editor's bar, sized by its wrapper.
function BarInput({ className, ...rest }: React.ComponentProps<typeof TextInput>) {
  return (
    <div className={className}>
      <TextInput mono {...rest} />
    </div>
  );
}

const th = 'h-8 px-3 font-semibold';
const td = 'px-3 py-1.5 align-top break-all whitespace-pre-wrap';
const rowClass = 'group border-b border-line-soft/60 hover:bg-hover/60';

function RowActions({ children }: { children: ReactNode }) {
  return <td className="w-[72px] px-2 py-1 text-right align-top whitespace-nowrap opacity-0 group-hover:opacity-100 focus-within:opacity-100">{children}</td>;
}

// A row's edit button, or with danger its remove button.
function RowButton({ label, danger, onClick }: { label: string; danger?: boolean; onClick: () => void }) {
  const Icon = danger ? Trash2 : Pencil;
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={cx('inline-flex size-6 items-center justify-center rounded text-fg-subtle hover:bg-hover', danger ? 'hover:text-rose-400' : 'hover:text-fg')}
    >
      <Icon className="size-3" />
    </button>
  );
}

// A row's value being edited: Enter or Save sends it, Escape cancels.
function InlineEdit({ initial, label, onSave, onCancel }: { initial: string; label: string; onSave: (v: string) => void; onCancel: () => void }) {
  const [value, setValue] = useState(initial);
  return (
    <div className="flex items-center gap-1.5">
      <TextInput
        autoFocus
        mono
        aria-label={label}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            onSave(value);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          }
        }}
        className="h-6 text-xs"
      />
      <PushButton size="xs" variant="primary" icon={<Check className="size-3" />} onClick={() => onSave(value)}>
        Save
      </PushButton>
      <PushButton size="xs" variant="ghost" icon={<X className="size-3" />} onClick={onCancel}>
        Cancel
      </PushButton>
    </div>
  );
}

const onEnter = (fn: () => void) => (e: React.KeyboardEvent) => {
  if (e.key === 'Enter') {
    e.preventDefault();
    fn();
  }
};

// A field name and a value typed side by side, added together by the button or Enter.
function FieldValueBar(props: {
  fieldLabel: string;
  action: string;
  saving: boolean;
  onAdd: (field: string, value: string, clear: () => void) => void;
  children?: ReactNode;
}) {
  const [field, setField] = useState('');
  const [value, setValue] = useState('');
  const add = () => {
    const name = field.trim();
    if (!name) return;
    props.onAdd(name, value, () => {
      setField('');
      setValue('');
    });
  };
  return (
    <Bar>
      <BarInput aria-label={props.fieldLabel} placeholder={props.fieldLabel} value={field} onChange={(e) => setField(e.target.value)} className="w-44 shrink-0" />
      <BarInput aria-label="Value" placeholder="Value" value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={onEnter(add)} className="min-w-0 flex-1" />
      <PushButton variant="primary" disabled={!field.trim() || props.saving} onClick={add}>
        {props.action}
      </PushButton>
      {props.children}
    </Bar>
  );
}

export function RedisHashEditor({ detail, change, saving, active }: EditorProps & { active: boolean }) {
  const [filter, setFilter] = useState('');
  const [editing, setEditing] = useState<string | null>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  useFindShortcut(active, filterRef);
  const rows = useMemo(() => {
    const f = filter.trim().toLowerCase();
    const all = detail.hash ?? [];
    return f ? all.filter((r) => r.key.toLowerCase().includes(f) || r.value.toLowerCase().includes(f)) : all;
  }, [detail.hash, filter]);

  return (
    <>
      <FieldValueBar
        fieldLabel="New field"
        action="Add Field"
        saving={saving}
        onAdd={(name, value, clear) => change([['HSET', detail.key, name, value]], `Set field ${name}`, clear)}
      >
        <SearchField ref={filterRef} aria-label="Filter fields" placeholder={`Filter… (${keyLabel('⌘F')})`} value={filter} onChange={setFilter} clearOnEscape className="w-40 shrink-0" />
      </FieldValueBar>
      <Table
        head={
          <tr>
            <th className={cx(th, 'w-[32%]')}>Field ({formatCount(detail.length)})</th>
            <th className={th}>Value</th>
            <th className="w-[72px]" />
          </tr>
        }
      >
        {rows.map((r) => (
          <tr key={r.key} data-field={r.key} className={rowClass}>
            <td className={cx(td, 'text-violet-300 light:text-violet-700')}>{r.key}</td>
            <td className={td}>
              {editing === r.key ? (
                <InlineEdit
                  initial={r.value}
                  label={`Value of ${r.key}`}
                  onCancel={() => setEditing(null)}
                  onSave={(v) =>
                    change([['HSET', detail.key, r.key, v]], `Updated ${r.key}`, () => setEditing(null), [{ read: ['HGET', detail.key, r.key], value: r.value }])
                  }
                />
              ) : (
                r.value
              )}
            </td>
            <RowActions>
              <RowButton label="Edit Field" onClick={() => setEditing(r.key)} />
              <RowButton label="Delete Field" danger onClick={() => change([['HDEL', detail.key, r.key]], `Removed ${r.key}`)} />
            </RowActions>
          </tr>
        ))}
      </Table>
    </>
  );
}

export function RedisListEditor({ detail, change, saving }: EditorProps) {
  const [value, setValue] = useState('');
  const [editing, setEditing] = useState<number | null>(null);
  const push = (cmd: 'LPUSH' | 'RPUSH', message: string) => {
    if (!value) return;
    change([[cmd, detail.key, value]], message, () => setValue(''));
  };
  return (
    <>
      <Bar>
        <BarInput aria-label="New item value" placeholder="New item value" value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={onEnter(() => push('RPUSH', 'Pushed item'))} className="min-w-0 flex-1" />
        <PushButton variant="subtle" disabled={!value || saving} onClick={() => push('LPUSH', 'Prepended item')}>
          LPUSH
        </PushButton>
        <PushButton variant="primary" disabled={!value || saving} onClick={() => push('RPUSH', 'Appended item')}>
          RPUSH
        </PushButton>
      </Bar>
      <Table
        head={
          <tr>
            <th className={cx(th, 'w-20')}>Index</th>
            <th className={th}>Value ({formatCount(detail.length)})</th>
            <th className="w-[72px]" />
          </tr>
        }
      >
        {(detail.list ?? []).map((item, i) => (
          <tr key={i} className={rowClass}>
            <td className={cx(td, 'text-fg-subtle tabular-nums')}>{i}</td>
            <td className={td}>
              {editing === i ? (
                <InlineEdit
                  initial={item}
                  label={`Item ${i}`}
                  onCancel={() => setEditing(null)}
                  onSave={(v) =>
                    change([['LSET', detail.key, String(i), v]], `Updated index ${i}`, () => setEditing(null), [{ read: ['LINDEX', detail.key, String(i)], value: item }])
                  }
                />
              ) : (
                item
              )}
            </td>
            <RowActions>
              <RowButton label="Edit Item" onClick={() => setEditing(i)} />
              <RowButton label="Remove First Match" danger onClick={() => change([['LREM', detail.key, '1', item]], 'Removed item')} />
            </RowActions>
          </tr>
        ))}
      </Table>
    </>
  );
}

export function RedisSetEditor({ detail, change, saving }: EditorProps) {
  const [member, setMember] = useState('');
  const add = () => {
    if (!member) return;
    change([['SADD', detail.key, member]], 'Added member', () => setMember(''));
  };
  return (
    <>
      <Bar>
        <BarInput aria-label="New set member" placeholder="New set member" value={member} onChange={(e) => setMember(e.target.value)} onKeyDown={onEnter(add)} className="min-w-0 flex-1" />
        <PushButton variant="primary" disabled={!member || saving} onClick={add}>
          Add Member
        </PushButton>
      </Bar>
      <Table
        head={
          <tr>
            <th className={th}>Member ({formatCount(detail.length)})</th>
            <th className="w-[72px]" />
          </tr>
        }
      >
        {(detail.set ?? []).map((m) => (
          <tr key={m} className={rowClass}>
            <td className={td}>{m}</td>
            <RowActions>
              <RowButton label="Remove Member" danger onClick={() => change([['SREM', detail.key, m]], 'Removed member')} />
            </RowActions>
          </tr>
        ))}
      </Table>
    </>
  );
}

export function RedisZsetEditor({ detail, change, saving }: EditorProps) {
  const [member, setMember] = useState('');
  const [score, setScore] = useState('0');
  const [editing, setEditing] = useState<string | null>(null);
  const add = () => {
    if (!member) return;
    change([['ZADD', detail.key, score.trim() || '0', member]], 'Added member', () => {
      setMember('');
      setScore('0');
    });
  };
  return (
    <>
      <Bar>
        <BarInput aria-label="Member" placeholder="Member" value={member} onChange={(e) => setMember(e.target.value)} className="min-w-0 flex-1" />
        <BarInput aria-label="Score" placeholder="Score" value={score} onChange={(e) => setScore(e.target.value)} onKeyDown={onEnter(add)} className="w-28 shrink-0" />
        <PushButton variant="primary" disabled={!member || saving} onClick={add}>
          ZADD
        </PushButton>
      </Bar>
      <Table
        head={
          <tr>
            <th className={cx(th, 'w-14')}>#</th>
            <th className={th}>Member ({formatCount(detail.length)})</th>
            <th className={cx(th, 'w-48')}>Score</th>
            <th className="w-[72px]" />
          </tr>
        }
      >
        {(detail.zset ?? []).map((z, i) => (
          <tr key={z.member} className={rowClass}>
            <td className={cx(td, 'text-fg-subtle tabular-nums')}>{i + 1}</td>
            <td className={td}>{z.member}</td>
            <td className={cx(td, 'text-cyan-400 tabular-nums light:text-cyan-700')}>
              {editing === z.member ? (
                <InlineEdit
                  initial={String(z.score)}
                  label={`Score of ${z.member}`}
                  onCancel={() => setEditing(null)}
                  onSave={(v) => change([['ZADD', detail.key, v, z.member]], 'Updated score', () => setEditing(null))}
                />
              ) : (
                z.score
              )}
            </td>
            <RowActions>
              <RowButton label="Edit Score" onClick={() => setEditing(z.member)} />
              <RowButton label="Remove Member" danger onClick={() => change([['ZREM', detail.key, z.member]], 'Removed member')} />
            </RowActions>
          </tr>
        ))}
      </Table>
    </>
  );
}

export function RedisStreamEditor({ detail, change, saving }: EditorProps) {
  return (
    <>
      <FieldValueBar
        fieldLabel="Field name"
        action="XADD *"
        saving={saving}
        onAdd={(name, value, clear) => change([['XADD', detail.key, '*', name, value]], 'Added stream entry', clear)}
      />
      <Table
        head={
          <tr>
            <th className={cx(th, 'w-56')}>Entry ID ({formatCount(detail.length)})</th>
            <th className={th}>Fields</th>
            <th className="w-[72px]" />
          </tr>
        }
      >
        {(detail.stream ?? []).map((e) => (
          <tr key={e.id} className={rowClass}>
            <td className={cx(td, 'text-orange-400 light:text-orange-700')}>{e.id}</td>
            <td className={td}>
              <div className="flex flex-wrap gap-x-3 gap-y-0.5">
                {(e.fields ?? []).map((f, i) => (
                  <span key={i}>
                    <span className="text-fg-subtle">{f.key}</span>
                    <span className="text-fg-faint">:</span> {f.value}
                  </span>
                ))}
              </div>
            </td>
            <RowActions>
              <RowButton label="Delete Entry" danger onClick={() => change([['XDEL', detail.key, e.id]], `Deleted ${e.id}`)} />
            </RowActions>
          </tr>
        ))}
      </Table>
    </>
  );
}
