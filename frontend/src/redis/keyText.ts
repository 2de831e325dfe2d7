import type { RedisKeyDetail } from '@/api/gen/types';
import { prettyJson } from '@/lib/sqlTextTools';
import { isJsonType } from './redisModel';
import type { ViewMode } from './RedisStringEditor';

export const isText = (d: RedisKeyDetail | null) => !!d && (d.type === 'string' || isJsonType(d.type));

export const parsesAsJson = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

// What the editor shows for a text value: JSON documents pretty-printed.
export const loadedForm = (d: RedisKeyDetail) => (isJsonType(d.type) ? (prettyJson(d.stringVal) ?? d.stringVal) : d.stringVal);
export const modeFor = (d: RedisKeyDetail): ViewMode => (d.isBinary ? 'hex' : prettyJson(d.stringVal) !== null ? 'json' : 'text');

// The JSON view of a string key shows its value pretty-printed: that alone changes nothing.
export const textDirty = (d: RedisKeyDetail | null, text: string, mode: ViewMode) =>
  !!d && isText(d) && !d.isBinary && text !== loadedForm(d) && !(mode === 'json' && text === prettyJson(loadedForm(d)));
