// A node:test reporter that writes each skipped or todo test, one line with its reason;
// scripts/test points it at a file and shows the lines.
import { relative } from 'node:path';

export default async function* skips(source) {
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { skip, todo, name, file } = event.data;
    if (skip === undefined && todo === undefined) continue;
    const given = skip ?? todo;
    const reason = typeof given === 'string' && given !== '' ? given : skip !== undefined ? 'marked skip' : 'todo';
    yield `  ${file ? relative(process.cwd(), file) : '?'}: ${name} — ${reason}\n`;
  }
}
