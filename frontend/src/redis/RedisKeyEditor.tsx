import { KeyRound } from 'lucide-react';
import { LoadingSpinner } from '@/ui/buttons';
import { EmptyState } from '@/ui/EmptyState';
import { RedisHashEditor, RedisListEditor, RedisSetEditor, RedisStreamEditor, RedisZsetEditor, type Change } from './RedisCollectionEditors';
import { RedisStringEditor } from './RedisStringEditor';
import { isText } from './keyText';
import type { RedisKeyState } from './useRedisKeyDetail';

interface Props {
  keyName: string;
  state: RedisKeyState;
  change: Change;
  saving: boolean;
  active: boolean;
  onSave: () => void;
}

// The key's value in the editor of its type.
export function RedisKeyEditor({ keyName, state, change, saving, active, onSave }: Props) {
  const { detail, error } = state;
  if (error) {
    return (
      <div role="alert" className="m-3 rounded-md bg-rose-500/10 p-3 font-mono text-xs break-words text-rose-400 ring-1 ring-rose-500/25 ring-inset light:text-rose-700">
        {error}
      </div>
    );
  }
  if (!detail) {
    return (
      <div className="flex flex-1 items-center justify-center">
        <LoadingSpinner className="size-5" />
      </div>
    );
  }
  if (detail.type === 'none') {
    return (
      <EmptyState icon={<KeyRound className="size-5" />} title="Key not found">
        <span className="font-mono">{keyName}</span> was deleted or has expired.
      </EmptyState>
    );
  }
  if (isText(detail)) {
    return (
      <RedisStringEditor
        detail={detail}
        text={state.text}
        mode={state.mode}
        onMode={state.setMode}
        onText={state.setText}
        dirty={state.dirty}
        stale={state.stale}
        saving={saving}
        onDiscard={state.discard}
        onSave={onSave}
      />
    );
  }
  const props = { detail, change, saving };
  switch (detail.type) {
    case 'hash':
      return <RedisHashEditor {...props} active={active} />;
    case 'list':
      return <RedisListEditor {...props} />;
    case 'set':
      return <RedisSetEditor {...props} />;
    case 'zset':
      return <RedisZsetEditor {...props} />;
    case 'stream':
      return <RedisStreamEditor {...props} />;
    default:
      return <EmptyState title={`Unsupported key type: ${detail.type}`} />;
  }
}
