import { ModalFrame } from '@/ui/ModalFrame';
import { PushButton } from '@/ui/buttons';
import { ReadOnlyCode } from '@/ui/ReadOnlyCode';

export function PreviewSqlDialog({
  title,
  sql,
  dialect,
  committing,
  onClose,
  onCommit,
}: {
  title: string;
  sql: string;
  dialect: string;
  committing: boolean;
  onClose: () => void;
  onCommit: () => void;
}) {
  return (
    <ModalFrame
      open
      onClose={onClose}
      width={680}
      title={title}
      subtitle="The SQL Commit runs, in one transaction. If any row changed since it was loaded, nothing is committed."
      footer={
        <>
          <PushButton onClick={onClose}>Close</PushButton>
          <PushButton variant="primary" kbd="⌘S" loading={committing} onClick={onCommit}>
            Commit
          </PushButton>
        </>
      }
    >
      <ReadOnlyCode text={sql} dialect={dialect} height={320} />
    </ModalFrame>
  );
}
