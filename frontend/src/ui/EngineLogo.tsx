import { cx } from './cx';

// One path per engine, drawn in the current text colour.
const paths: Record<string, string> = {
  postgres:
    'M12 3c-4.4 0-8 2.9-8 6.8 0 2.6 1.5 4.6 3.6 5.7V20a1 1 0 0 0 2 0v-3.8c.8.2 1.6.3 2.4.3s1.6-.1 2.4-.3V20a1 1 0 0 0 2 0v-4.5c2.1-1.1 3.6-3.1 3.6-5.7C20 5.9 16.4 3 12 3zm-3 5.2a1.1 1.1 0 1 1 0 2.2 1.1 1.1 0 0 1 0-2.2z',
  mysql:
    'M3 14c2.5-5.5 7-8.5 12.5-8 1.8.2 3.3 1 4.5 2.2l-2.3.6c1.3 1.3 1.8 3 1.3 4.7-1-1.6-2.6-2.4-4.5-2.4-3.6 0-6.4 2.2-8.5 5.4L5 21c-.2-2.6-.9-4.9-2-7z',
  mariadb:
    'M4 17c1-5 5-9 10.5-9.5 2.3-.2 4.1.6 5.5 2-1.5-.3-2.7 0-3.5.8 1.2 3.7-1 7.4-5 8.7-2.5.8-5.2.4-7.5-2zm12.2-6.6a.9.9 0 1 0 0-1.8.9.9 0 0 0 0 1.8z',
  mongodb:
    'M12 2c3.5 4 5.5 7.6 5.5 11.2 0 3.9-2.5 6.6-4.7 7.6L12.5 22h-1l-.3-1.2C9 19.8 6.5 17.1 6.5 13.2 6.5 9.6 8.5 6 12 2zm.5 4.5v13.2c1.8-1.2 3-3.6 3-6.5 0-2.3-1-4.5-3-6.7z',
  redis:
    'M12 3l9 3.6-9 3.6-9-3.6L12 3zm-9 8.1l9 3.6 9-3.6v2.2l-9 3.6-9-3.6v-2.2zm0 5l9 3.6 9-3.6v2.2L12 22l-9-3.6v-2.2z',
  duckdb:
    'M10 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16zm6.5 6.5H21a1.5 1.5 0 0 1 0 3h-4.5v-3zM9 8.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z',
  sqlite:
    'M19.5 3C12.8 4.3 8.4 9.4 6.9 15.8L5 21.5l1.4-.3 1.5-4.3c5.9-1.6 10.3-6.6 11.6-13.9zM9 15.2c.9-3.7 3.2-7 6.4-9.1-1.3 3.9-3.5 6.9-6.4 9.1z',
};

export function EngineLogo({ engine, className }: { engine: string; className?: string }) {
  const kind = engine in paths ? engine : 'postgres';
  return (
    <svg viewBox="0 0 24 24" aria-hidden className={cx('size-4', className)} fill="currentColor" fillRule="evenodd">
      <path
        d={paths[kind]}
        {...(kind === 'mysql' ? { stroke: 'currentColor', strokeWidth: 0.28, strokeLinejoin: 'round' as const } : {})}
      />
    </svg>
  );
}
