// A throwaway PostgreSQL 15 cluster for the browser tests: initdb, then the postmaster on a
// free loopback port with trust authentication. As root, the server runs as the test
// user "brume-test" that scripts/setup creates (PostgreSQL refuses to run as root).
//
//   const pg = await startPostgres();
//   await pg.sql('create table t (id int)', 'postgres');
//   ...
//   await pg.stop();
import { spawn } from 'node:child_process';
import { chown, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { run } from './harness.mjs';

const bin = '/usr/lib/postgresql/15/bin';
const serverUser = 'brume-test';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function serverIds() {
  if (process.getuid?.() !== 0) return null;
  const uid = await run('id', ['-u', serverUser]);
  const gid = await run('id', ['-g', serverUser]);
  if (uid.code !== 0) throw new Error(`the tests run as root, so PostgreSQL must run as "${serverUser}": run scripts/setup`);
  return { uid: Number(uid.stdout.trim()), gid: Number(gid.stdout.trim()) };
}

export async function startPostgres() {
  const dir = await mkdtemp(path.join(tmpdir(), 'brume-e2e-pg-'));
  const ids = await serverIds();
  if (ids) await chown(dir, ids.uid, ids.gid);
  const as = ids ? { uid: ids.uid, gid: ids.gid } : {};
  const data = path.join(dir, 'data');
  const init = await run(`${bin}/initdb`, ['-D', data, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--locale=C', '--no-sync', '--no-instructions'], { cwd: dir, ...as });
  if (init.code !== 0) throw new Error(`initdb failed: ${init.stderr}`);

  const port = await freePort();
  const settings = {
    listen_addresses: '127.0.0.1',
    unix_socket_directories: dir,
    fsync: 'off',
    synchronous_commit: 'off',
    full_page_writes: 'off',
    shared_buffers: '16MB',
    max_connections: '60',
  };
  const args = ['-D', data, '-p', String(port), ...Object.entries(settings).flatMap(([k, v]) => ['-c', `${k}=${v}`])];
  const child = spawn(`${bin}/postgres`, args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], ...as });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const psql = (sql, database = 'postgres') =>
    run('psql', ['-h', '127.0.0.1', '-p', String(port), '-U', 'postgres', '-d', database, '-v', 'ON_ERROR_STOP=1', '-qAtX', '-c', sql]);

  const deadline = Date.now() + 30_000;
  for (;;) {
    const r = await psql('select 1');
    if (r.code === 0) break;
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      await rm(dir, { recursive: true, force: true });
      throw new Error(`PostgreSQL did not start: ${log}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }

  return {
    port,
    // Runs SQL and returns psql's unaligned output; throws on an error.
    async sql(text, database = 'postgres') {
      const r = await psql(text, database);
      if (r.code !== 0) throw new Error(`psql: ${r.stderr}`);
      return r.stdout.trim();
    },
    async stop() {
      child.kill('SIGINT');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
      await rm(dir, { recursive: true, force: true });
    },
  };
}
