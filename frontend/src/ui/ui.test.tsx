import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ConfirmState, Toast } from '@/store/types';
import { EngineBadge } from './badges';
import { ConfirmDialog } from './ConfirmDialog';
import { isModalOpen, ModalFrame } from './ModalFrame';
import { PopupMenu } from './PopupMenu';
import { ToastStack } from './ToastStack';
import { ToastTimer } from './toastTimer';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const bad: Toast = { id: 1, kind: 'error', title: 'bad' };
const good: Toast = { id: 2, kind: 'success', title: 'good' };

describe('toast timing', () => {
  it('errors stay 7 s, others 3.2 s', () => {
    vi.useFakeTimers();
    const dismiss = vi.fn();
    render(<ToastStack toasts={[bad, good]} onDismiss={dismiss} />);
    expect(screen.getByRole('alert').textContent).toContain('bad');
    act(() => vi.advanceTimersByTime(3199));
    expect(dismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(dismiss.mock.calls).toEqual([[good.id]]);
    act(() => vi.advanceTimersByTime(3800));
    expect(dismiss.mock.calls).toEqual([[good.id], [bad.id]]);
  });

  it('an error hovered after 6.9 s and left stays at least 800 ms more', () => {
    let t = 0;
    const expired = vi.fn();
    vi.useFakeTimers();
    const timer = new ToastTimer(7000, expired, () => t);
    timer.start();
    t = 6900;
    vi.advanceTimersByTime(6900);
    timer.pause();
    t = 20000;
    vi.advanceTimersByTime(13100);
    expect(expired).not.toHaveBeenCalled();
    timer.resume();
    vi.advanceTimersByTime(799);
    expect(expired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(expired).toHaveBeenCalledTimes(1);
  });

  it('the dismiss button asks for its toast to go', () => {
    const dismiss = vi.fn();
    render(<ToastStack toasts={[{ id: 7, kind: 'info', title: 'hello', detail: 'detail' }]} onDismiss={dismiss} />);
    fireEvent.click(screen.getByLabelText('Dismiss notification'));
    expect(dismiss.mock.calls).toEqual([[7]]);
  });
});

function Stacked() {
  const [form, setForm] = useState(false);
  const [confirm, setConfirm] = useState(false);
  return (
    <>
      <button onClick={() => setForm(true)}>open form</button>
      <ModalFrame open={form} onClose={() => setForm(false)} title="Form">
        <button onClick={() => setConfirm(true)}>open confirm</button>
      </ModalFrame>
      <ModalFrame open={confirm} onClose={() => setConfirm(false)} title="Confirm">
        sure?
      </ModalFrame>
    </>
  );
}

describe('ModalFrame', () => {
  it('Escape closes only the top dialog, then the next; focus returns', async () => {
    render(<Stacked />);
    const opener = screen.getByText('open form');
    opener.focus();
    fireEvent.click(opener);
    fireEvent.click(screen.getByText('open confirm'));
    expect(screen.getByText('sure?')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByText('sure?')).toBeNull();
    expect(screen.getByText('open confirm')).toBeTruthy();
    expect(isModalOpen()).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByText('open confirm')).toBeNull();
    expect(isModalOpen()).toBe(false);
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect(document.activeElement).toBe(opener);
  });
});

function MenuOverDialog({ onDialogClose, onPick }: { onDialogClose: () => void; onPick: () => void }) {
  const [menu, setMenu] = useState(false);
  return (
    <ModalFrame open onClose={onDialogClose} title="Form">
      <button onClick={() => setMenu(true)}>open menu</button>
      {menu && <PopupMenu x={10} y={10} onClose={() => setMenu(false)} items={[{ label: 'Pick', onSelect: onPick }]} />}
    </ModalFrame>
  );
}

describe('keys of a menu over a dialog', () => {
  // Each case: keys pressed with the menu open; whether the menu and the dialog are still
  // open afterwards, and whether the item was chosen.
  it.each([
    ['Escape closes the menu only', ['Escape'], false, true, false],
    ['a second Escape closes the dialog', ['Escape', 'Escape'], false, false, false],
    ['arrows and Enter act in the menu, the dialog stays', ['ArrowDown', 'Enter'], false, true, true],
    ['other keys pass through to the dialog', ['a'], true, true, false],
  ])('%s', (_, keys, menuOpen, dialogOpen, picked) => {
    let dialogClosed = false;
    const pick = vi.fn();
    render(<MenuOverDialog onDialogClose={() => (dialogClosed = true)} onPick={pick} />);
    fireEvent.click(screen.getByText('open menu'));
    expect(screen.getByRole('menu')).toBeTruthy();
    for (const key of keys) fireEvent.keyDown(window, { key });
    expect(!!screen.queryByRole('menu')).toBe(menuOpen);
    expect(!dialogClosed).toBe(dialogOpen);
    expect(pick.mock.calls.length > 0).toBe(picked);
  });
});

describe('toasts over a dialog', () => {
  it('an error raised while a dialog is open has no aria-hidden ancestor', () => {
    render(
      <>
        <div id="app-root">
          <ModalFrame open onClose={() => {}} title="Form">
            body
          </ModalFrame>
        </div>
        <ToastStack toasts={[{ id: 1, kind: 'error', title: 'Could not save', detail: 'disk full' }]} onDismiss={() => {}} />
      </>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.closest('[aria-hidden="true"]')).toBeNull();
    expect(document.getElementById('app-root')?.closest('[aria-hidden="true"]')).not.toBeNull();
  });
});

describe('ConfirmDialog', () => {
  it('is wide with SQL, shows the danger bar for production, answers no on Cancel', () => {
    const resolve = vi.fn<ConfirmState['resolve']>();
    const state: ConfirmState = { title: 'Delete everything?', message: 'Really.', sql: 'DELETE FROM t', env: 'production', tone: 'danger', confirmLabel: 'Delete', resolve };
    render(<ConfirmDialog state={state} />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.style.width).toBe('640px');
    expect(dialog.querySelector('[data-accent="danger"]')).toBeTruthy();
    expect(screen.getByText('DELETE FROM t')).toBeTruthy();
    fireEvent.click(screen.getByText('Cancel'));
    expect(resolve.mock.calls).toEqual([[false]]);
  });

  it('with a name to type, confirms only once it is typed and hands back what was typed', () => {
    const resolve = vi.fn<ConfirmState['resolve']>();
    render(<ConfirmDialog state={{ title: 'Restore?', message: 'Runs 3 statements.', confirmLabel: 'Restore SQL', typedName: 'Prod DB', resolve }} />);
    const confirm = screen.getByRole('button', { name: 'Restore SQL' }) as HTMLButtonElement;
    const field = screen.getByRole('textbox', { name: 'Connection name' });
    expect(screen.getByRole('dialog').textContent).toContain('no password prompt can be shown here');
    expect(confirm.disabled).toBe(true);
    for (const wrong of ['Prod', 'Prod DB2']) {
      fireEvent.change(field, { target: { value: wrong } });
      fireEvent.keyDown(field, { key: 'Enter' });
      expect(confirm.disabled).toBe(true);
    }
    expect(resolve).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: ' prod  db ' } });
    expect(confirm.disabled).toBe(false);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(resolve.mock.calls).toEqual([[true, ' prod  db ']]);
  });
});

describe('PopupMenu', () => {
  it('with only disabled items arrows and Enter do nothing', () => {
    const chosen = vi.fn();
    const onClose = vi.fn();
    render(<PopupMenu x={10} y={10} onClose={onClose} items={[{ label: 'A', disabled: true, onSelect: chosen }, 'separator', { label: 'B', disabled: true, onSelect: chosen }]} />);
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.click(screen.getByText('A'));
    expect(chosen).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('arrows wrap over enabled items and Enter closes then selects', () => {
    const order: string[] = [];
    render(
      <PopupMenu
        x={10}
        y={10}
        onClose={() => order.push('close')}
        items={[{ label: 'A', onSelect: () => order.push('A') }, { label: 'B', disabled: true, onSelect: () => order.push('B') }, { label: 'C', onSelect: () => order.push('C') }]}
      />,
    );
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(order).toEqual(['close', 'A']);
  });

  it('stays inside the window at the bottom-right corner', () => {
    Object.defineProperty(window, 'innerWidth', { value: 800, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: 600, configurable: true });
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 220, height: 120, top: 0, left: 0, right: 220, bottom: 120, x: 0, y: 0, toJSON: () => ({}) });
    render(<PopupMenu x={790} y={590} onClose={() => {}} items={[{ label: 'A', onSelect: () => {} }]} />);
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe('572px');
    expect(menu.style.top).toBe('472px');
    spy.mockRestore();
  });
});

describe('EngineBadge', () => {
  it.each([
    ['duckdb', 'DuckDB'],
    ['postgres', 'PostgreSQL'],
    ['other', 'SQLite'],
  ])('%s reads %s', (engine, label) => {
    render(<EngineBadge engine={engine} version="1.0" />);
    expect(screen.getByText(label)).toBeTruthy();
  });
});
