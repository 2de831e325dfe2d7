import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { receive, setTransport } from '@/bridge';
import { PageAskHost } from './PageAskHost';
import { initialPath, usePageAsks, type PathAsk } from './pageAsks';

// The page's side of the back end's questions: shown when asked, answered through AnswerPage.
function methodHash(service: string, method: string): number {
  let h = 0x811c9dc5;
  for (const b of new TextEncoder().encode(`brume/internal/services.${service}.${method}`)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return h >>> 0;
}
let sent: { method: number; args: unknown[] }[] = [];
const answers = () => sent.filter((f) => f.method === methodHash('EngineService', 'AnswerPage')).map((f) => f.args);

beforeEach(() => {
  sent = [];
  usePageAsks.setState({ asks: [] });
  setTransport({
    send: (text) => {
      const frame = JSON.parse(text);
      if (frame.method !== undefined) {
        sent.push(frame);
        queueMicrotask(() => receive({ id: frame.id, result: null }));
      }
    },
  });
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

const pathAsk = (over: Partial<PathAsk> = {}): PathAsk => ({
  id: 7, kind: 'path', mode: 'save', title: 'Export CSV', name: 'users.csv', folder: '/home/ada', filters: [], ...over,
});

describe('page asks', () => {
  it.each([
    [pathAsk(), '/home/ada/users.csv'],
    [pathAsk({ folder: '/home/ada/' }), '/home/ada/users.csv'],
    [pathAsk({ mode: 'open', name: '' }), '/home/ada/'],
    [pathAsk({ typed: 'out/x.csv' }), 'out/x.csv'],
  ])('the path field starts with the suggestion (%#)', (ask, want) => expect(initialPath(ask)).toBe(want));

  it('a path question shows the dialog; Enter answers with the typed path, Cancel with null', async () => {
    render(<PageAskHost />);
    act(() => receive({ event: 'page:ask', data: pathAsk({ filters: [{ name: 'CSV Files', patterns: ['*.csv', '*.tsv'] }], notice: 'No folder /nope.' }) }));
    const field = screen.getByRole('textbox') as HTMLInputElement;
    expect(field.value).toBe('/home/ada/users.csv');
    expect(screen.getByRole('dialog').textContent).toContain('CSV Files (*.csv, *.tsv)');
    expect(screen.getByRole('alert').textContent).toBe('No folder /nope.');
    fireEvent.change(field, { target: { value: '/tmp/out.csv' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(answers()).toEqual([[7, '/tmp/out.csv']]);
    expect(screen.queryByRole('dialog')).toBeNull();

    act(() => receive({ event: 'page:ask', data: pathAsk({ id: 8 }) }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(answers()).toEqual([[7, '/tmp/out.csv'], [8, null]]);
  });

  it('a password question shows the reason and account; a withdrawn question closes its dialog', () => {
    render(<PageAskHost />);
    act(() => receive({ event: 'page:ask', data: { id: 3, kind: 'password', reason: 'Apply 1 change to locked Prod', user: 'ada', notice: 'Incorrect password — try again.' } }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Apply 1 change to locked Prod');
    expect(dialog.textContent).toContain('Password for ada');
    expect(dialog.textContent).toContain('Incorrect password — try again.');
    const field = dialog.querySelector('input[type=password]') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 's3cret' } });
    act(() => receive({ event: 'page:ask-end', data: { id: 3 } }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(answers()).toEqual([]);
  });
});
