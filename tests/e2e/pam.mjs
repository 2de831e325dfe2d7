// An account password for the program under test that touches no account of the machine:
// pam_wrapper's pam_matrix checks the current user against a password file of our own.
import { access, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const PAM_WRAPPER = '/usr/lib/x86_64-linux-gnu/libpam_wrapper.so';
const PAM_MATRIX = '/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so';

// Returns the environment to start Brume with, so that `password` is the account's password
// for the PAM service it asks, and stop() to remove the files.
export async function accountPassword(password) {
  await access(PAM_WRAPPER).catch(() => {
    throw new Error(`pam_wrapper (Debian package libpam-wrapper) is not installed: ${PAM_WRAPPER} is missing`);
  });
  const dir = await mkdtemp(path.join(os.tmpdir(), 'brume-pam-'));
  const passdb = path.join(dir, 'passdb');
  await writeFile(passdb, `${os.userInfo().username}:${password}:login\n`);
  await mkdir(path.join(dir, 'pam.d'));
  const module = `${PAM_MATRIX} passdb=${passdb}`;
  await writeFile(path.join(dir, 'pam.d', 'login'), `auth required ${module}\naccount required ${module}\n`);
  return {
    env: { LD_PRELOAD: PAM_WRAPPER, PAM_WRAPPER: '1', PAM_WRAPPER_SERVICE_DIR: path.join(dir, 'pam.d') },
    stop: () => rm(dir, { recursive: true, force: true }),
  };
}
