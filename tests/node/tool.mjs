// Runs the C++ envelope tool from the build folder named by BRUME_BUILD.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';

const build = process.env.BRUME_BUILD ?? path.resolve(import.meta.dirname, '../../build');
export const TOOL = path.join(build, 'tests/node/envelope_tool');
if (!existsSync(TOOL)) throw new Error(`envelope_tool not found at ${TOOL}: build it first (BRUME_BUILD names the build folder)`);

export function tool(args, input = '') {
  return execFileSync(TOOL, args, { input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
}

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
export const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));
