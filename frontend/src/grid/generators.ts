// Values the grid's menus insert: UUIDs and timestamps.

function hex(bytes: Uint8Array): string {
  const h = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function uuidV4(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return hex(b);
}

export function uuidV7(now = Date.now()): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  let ms = now;
  for (let i = 5; i >= 0; i--) {
    b[i] = ms % 256;
    ms = Math.floor(ms / 256);
  }
  b[6] = (b[6] & 0x0f) | 0x70;
  b[8] = (b[8] & 0x3f) | 0x80;
  return hex(b);
}

// The current UTC time in the form the column type takes.
export function currentTimestamp(columnType: string, now = new Date()): string {
  const iso = now.toISOString();
  const type = columnType.toLowerCase();
  const date = iso.slice(0, 10);
  const time = iso.slice(11, 19);
  if (/^date\b/.test(type)) return date;
  if (/^time\b/.test(type) && !type.includes('stamp')) return time;
  if (type.includes('tz') || type.includes('with time zone')) return iso;
  return `${date} ${time}`;
}

export function unixTimestamp(now = Date.now()): string {
  return String(Math.floor(now / 1000));
}
