// A console reply that came as a flat array's members (items): one member a line, each as it
// stands between the console's quotes. Line i (from 0) shows as `i+1) "member"`; the numbers
// and quotes are added only where lines are shown or copied, so a large reply crosses from the
// back end at about the size of its members.

// The items text's lines from the one numbered first+1, as the console shows them.
export function numberItems(items: string, first = 0): string {
  const lines = items.split('\n');
  for (let i = 0; i < lines.length; i++) lines[i] = `${first + i + 1}) "${lines[i]}"`;
  return lines.join('\n');
}

// A reply's whole console text, as copied.
export function replyText({ value, items }: { value: string; items?: boolean }): string {
  return items ? numberItems(value) : value;
}
