// A throwaway MariaDB server for the browser tests: mariadb-install-db in a temporary
// folder, mariadbd on a free loopback port (as the unprivileged test user when run as root),
// a password user for the program to log in with, stopped and removed by stop().
//
//   const db = await startMariadb();
//   await db.sql('CREATE TABLE t (id int primary key)', 'shop');
//   db.connection({ name: 'shop', db: 'shop' })   // a Connection record for SaveConnection
//   await db.stop();
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chownSync, closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freePort, run, serverAccount } from './harness.mjs';

export async function startMariadb({ user = 'brume' } = {}) {
  for (const p of ['/usr/sbin/mariadbd', '/usr/bin/mariadb-install-db', '/usr/bin/mariadb']) {
    if (!existsSync(p)) throw new Error(`${p} is missing: install the Debian packages mariadb-server and mariadb-client`);
  }
  const owner = serverAccount('MariaDB');
  const dir = mkdtempSync(path.join(tmpdir(), 'brume-e2e-maria-'));
  if (owner) chownSync(dir, owner.uid, owner.gid);
  const data = path.join(dir, 'data');
  const socket = path.join(dir, 'mysqld.sock');
  const asUser = owner ? [`--user=${owner.name}`] : [];
  const init = await run('/usr/bin/mariadb-install-db', [...asUser, '--no-defaults', `--datadir=${data}`, '--auth-root-authentication-method=normal', '--skip-test-db'], { cwd: dir });
  if (init.code !== 0) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`mariadb-install-db failed: ${init.stderr}`);
  }
  const port = await freePort();
  const log = path.join(dir, 'server.log');
  const out = openSync(log, 'a');
  const args = [
    '--no-defaults', ...asUser, `--datadir=${data}`, `--port=${port}`, '--bind-address=127.0.0.1', `--socket=${socket}`,
    `--pid-file=${path.join(dir, 'mysqld.pid')}`, '--skip-name-resolve', '--innodb-buffer-pool-size=32M', '--innodb-log-file-size=16M',
  ];
  const child = spawn('/usr/sbin/mariadbd', args, { cwd: dir, stdio: ['ignore', out, out] });
  closeSync(out);
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const client = (text, db, as = ['-uroot', `--socket=${socket}`]) =>
    run('/usr/bin/mariadb', ['--no-defaults', ...as, ...(db ? [db] : []), '-N', '-B', '-e', text]);
  const deadline = Date.now() + 60_000;
  for (;;) {
    if ((await client('select 1')).code === 0) break;
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      const tail = existsSync(log) ? readFileSync(log, 'utf8').slice(-2000) : '';
      rmSync(dir, { recursive: true, force: true });
      throw new Error(`MariaDB did not start: ${tail}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const password = randomBytes(12).toString('hex');
  const made = await client(`CREATE USER '${user}'@'127.0.0.1' IDENTIFIED BY '${password}'; GRANT ALL ON *.* TO '${user}'@'127.0.0.1' WITH GRANT OPTION;`);
  if (made.code !== 0) throw new Error(`create user: ${made.stderr}`);

  // Runs SQL as root over the socket; rejects with the client's error text.
  const sql = async (text, db) => {
    const r = await client(text, db);
    if (r.code !== 0) throw new Error(`mariadb: ${r.stderr.trim()}`);
    return r.stdout.replace(/\n$/, '');
  };

  const connection = ({ name = 'maria', env = 'local', protection = '', db = '', color = 'teal' } = {}) => ({
    id: '', name, kind: 'mariadb', env, host: '127.0.0.1', port, user, password, database: db, filePath: '',
    sslMode: 'disable', tls: {}, ssh: { enabled: false, host: '', port: 0, user: '', auth: '', password: '', keyPath: '', passphrase: '' },
    params: '', srv: false, protection, groupName: '', color, icon: '', sortOrder: 0, createdAt: 0, updatedAt: 0,
  });

  const stop = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    const late = setTimeout(() => child.kill('SIGKILL'), 20_000);
    await exited;
    clearTimeout(late);
    rmSync(dir, { recursive: true, force: true });
  };

  return { host: '127.0.0.1', port, user, password, sql, connection, stop };
}
