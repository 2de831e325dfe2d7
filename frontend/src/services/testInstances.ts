import type { InstanceView } from '@/api/gen/types';

// A service record for the screen tests, with the fields a test names changed.
export function view(fields: Partial<InstanceView>): InstanceView {
  return {
    id: 'i1',
    name: 'PostgreSQL 16',
    engine: 'postgres',
    engineLabel: 'PostgreSQL',
    version: '16.4',
    binDir: '/usr/lib/postgresql/16/bin',
    port: 5432,
    database: 'app',
    user: 'postgres',
    password: '',
    autostart: false,
    protection: '',
    createdAt: 1,
    status: 'stopped',
    pid: 0,
    error: '',
    startedAt: 0,
    dataDir: '/data/instances/i1/data',
    binaryMissing: false,
    adopted: false,
    ...fields,
  };
}
