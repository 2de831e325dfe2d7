// Real database servers for the browser tests: the C++ suites' own fixtures, started by
// build/tests/support/brume_test_servers and kept up while its standard input is open.
//
//   const servers = await startServers(['postgres', 'mariadb'], { postgresSql: ['CREATE TABLE t (id int)'] });
//   servers.postgres  // { host, port, user, password }; with { tls: true } also caCert, clientCert, clientKey
//   await servers.command('newhostkey');  // sshd: one line back
//   servers.podman  // { socket, redisPort, redisId, postgresPort }, or { unusable } where podman cannot run
//   await servers.stop();
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.BRUME_BUILD ?? path.resolve(here, '../../build');
export const serversBin = path.join(build, 'tests/support/brume_test_servers');

export async function startServers(kinds, { postgresSql = [], mariadbSql = [], mongodbCommands = [], tls = false } = {}) {
  const args = [
    ...kinds,
    ...(tls ? ['--tls'] : []),
    ...postgresSql.map((s) => `--postgres-sql=${s}`),
    ...mariadbSql.map((s) => `--mariadb-sql=${s}`),
    ...mongodbCommands.map((c) => `--mongodb-command=${c}`),
  ];
  const child = spawn(serversBin, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const servers = {};
  const lines = createInterface({ input: child.stdout });
  const answers = [];
  let started = false;
  const ready = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 120_000);
    lines.on('line', (line) => {
      if (started) {
        answers.shift()?.(line);
        return;
      }
      if (line === 'ready') {
        started = true;
        clearTimeout(timer);
        resolve(true);
        return;
      }
      const s = JSON.parse(line);
      servers[s.kind] = s;
    });
    child.once('error', (err) => {
      stderr += String(err);
      resolve(false);
    });
    exited.then(() => resolve(false));
  });
  const stop = async () => {
    child.stdin.end();
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    await exited;
    clearTimeout(timer);
  };
  if (!ready) {
    child.kill('SIGKILL');
    throw new Error(`${serversBin} did not start its servers: ${stderr}`);
  }
  // Sends one command line and waits for its answer line.
  const command = (text) =>
    new Promise((resolve) => {
      answers.push(resolve);
      child.stdin.write(`${text}\n`);
    });
  return { ...servers, stop, command };
}
