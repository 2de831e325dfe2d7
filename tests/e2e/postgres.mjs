// A throwaway PostgreSQL 15 server for the browser tests: initdb in a temporary folder, the
// postmaster on a free loopback port (as the unprivileged test user when run as root),
// stopped and removed by stop().
//
//   const pg = await startPostgres();
//   await pg.sql('CREATE TABLE t (id int primary key)');
//   pg.connection({ name: 'shop', env: 'staging' })   // a Connection record for SaveConnection
//   await pg.stop();
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chownSync, closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { run } from './harness.mjs';

const PG_BIN = '/usr/lib/postgresql/15/bin';
const SERVER_USER = 'brume-test';

// Root may not run PostgreSQL: the server runs as the test user that scripts/setup creates.
function serverIdentity() {
  if (process.getuid() !== 0) return {};
  try {
    const uid = Number(execFileSync('id', ['-u', SERVER_USER]).toString().trim());
    const gid = Number(execFileSync('id', ['-g', SERVER_USER]).toString().trim());
    return { uid, gid };
  } catch {
    throw new Error(`the tests run as root, so PostgreSQL must run as the user "${SERVER_USER}": run scripts/setup`);
  }
}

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

export async function startPostgres({ user = 'brume', database = 'postgres' } = {}) {
  for (const p of ['initdb', 'postgres']) {
    if (!existsSync(path.join(PG_BIN, p))) throw new Error(`${PG_BIN}/${p} is missing: install the Debian package postgresql-15`);
  }
  const id = serverIdentity();
  const dir = mkdtempSync(path.join(tmpdir(), 'brume-e2e-pg-'));
  const data = path.join(dir, 'data');
  const password = randomBytes(12).toString('hex');
  const pwfile = path.join(dir, 'pwfile');
  writeFileSync(pwfile, `${password}\n`, { mode: 0o600 });
  if (id.uid !== undefined) {
    chownSync(dir, id.uid, id.gid);
    chownSync(pwfile, id.uid, id.gid);
  }
  const init = await run(
    path.join(PG_BIN, 'initdb'),
    ['-D', data, '-U', user, `--pwfile=${pwfile}`, '--auth-host=scram-sha-256', '--auth-local=trust', '-E', 'UTF8', '--locale=C', '--no-sync', '--no-instructions'],
    { cwd: dir, ...id },
  );
  rmSync(pwfile, { force: true });
  if (init.code !== 0) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`initdb failed: ${init.stderr}`);
  }

  const log = path.join(dir, 'server.log');
  let child;
  let port;
  for (let attempt = 0; attempt < 3; attempt++) {
    port = await freePort();
    const settings = {
      listen_addresses: '127.0.0.1',
      unix_socket_directories: dir,
      fsync: 'off',
      synchronous_commit: 'off',
      full_page_writes: 'off',
      shared_buffers: '16MB',
    };
    const args = ['-D', data, '-p', String(port), ...Object.entries(settings).flatMap(([k, v]) => ['-c', `${k}=${v}`])];
    const out = openSync(log, 'a');
    child = spawn(path.join(PG_BIN, 'postgres'), args, { cwd: dir, stdio: ['ignore', out, out], ...id });
    closeSync(out);
    const ended = new Promise((resolve) => child.once('exit', () => resolve(true)));
    const deadline = Date.now() + 20_000;
    let ready = false;
    while (Date.now() < deadline && child.exitCode === null) {
      const probe = await run(path.join(PG_BIN, 'pg_isready'), ['-h', '127.0.0.1', '-p', String(port), '-t', '1']);
      if (probe.code === 0) {
        ready = true;
        break;
      }
      await Promise.race([ended, new Promise((r) => setTimeout(r, 50))]);
    }
    if (ready) break;
    child.kill('SIGKILL');
    const tail = existsSync(log) ? readFileSync(log, 'utf8').slice(-2000) : '';
    // A port taken between choosing and binding is worth another try; anything else is not.
    if (!tail.includes('could not bind') || attempt === 2) {
      rmSync(dir, { recursive: true, force: true });
      throw new Error(`PostgreSQL did not start: ${tail}`);
    }
  }
  const exited = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));

  // Runs SQL with psql over TCP; rejects with psql's error text. Rows come back tab-separated.
  const sql = async (text, db = database) => {
    const r = await run(
      path.join(PG_BIN, 'psql'),
      ['-h', '127.0.0.1', '-p', String(port), '-U', user, '-d', db, '-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-c', text],
      { env: { ...process.env, PGPASSWORD: password } },
    );
    if (r.code !== 0) throw new Error(`psql: ${r.stderr.trim()}`);
    return r.stdout.replace(/\n$/, '');
  };

  // A saved-connection record for ConnectionService.SaveConnection.
  const connection = ({ name = 'pg', env = 'local', protection = '', db = database, color = 'sky' } = {}) => ({
    id: '', name, kind: 'postgres', env, host: '127.0.0.1', port, user, password, database: db, filePath: '',
    sslMode: 'disable', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: '', srv: false, protection, groupName: '', color, icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  });

  const stop = async () => {
    if (child.exitCode === null) child.kill('SIGINT');
    const late = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(late);
    rmSync(dir, { recursive: true, force: true });
  };

  return { host: '127.0.0.1', port, user, password, database, sql, connection, stop };
}
