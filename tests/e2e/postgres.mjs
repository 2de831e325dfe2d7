// A throwaway PostgreSQL server for the browser tests: the C++ suites' own fixture (through
// servers.mjs), with psql for set-up SQL and a saved-connection record for the program.
//
//   const pg = await startPostgres();
//   await pg.sql('CREATE TABLE t (id int primary key)');
//   pg.connection({ name: 'shop', env: 'staging' })   // a Connection record for SaveConnection
//   await pg.stop();
import { run } from './harness.mjs';
import { startServers } from './servers.mjs';

export async function startPostgres({ database = 'postgres' } = {}) {
  const servers = await startServers(['postgres']);
  const { host, port, user, password } = servers.postgres;

  // Runs SQL with psql over TCP; rejects with psql's error text. Rows come back tab-separated.
  const sql = async (text, db = database) => {
    const r = await run(
      'psql',
      ['-h', host, '-p', String(port), '-U', user, '-d', db, '-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-c', text],
      { env: { ...process.env, PGPASSWORD: password } },
    );
    if (r.code !== 0) throw new Error(`psql: ${r.stderr.trim()}`);
    return r.stdout.replace(/\n$/, '');
  };

  // A saved-connection record for ConnectionService.SaveConnection.
  const connection = ({ name = 'pg', env = 'local', protection = '', db = database, color = 'sky' } = {}) => ({
    id: '', name, kind: 'postgres', env, host, port, user, password, database: db, filePath: '',
    sslMode: 'disable', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: '', srv: false, protection, groupName: '', color, icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  });

  return { host, port, user, password, database, sql, connection, stop: () => servers.stop() };
}
