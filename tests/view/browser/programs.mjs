// Runs the suite's programs for the browser tests: each resolves with its exit status and
// what it printed, or fails once its deadline has passed.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

// A run(name, args, options) for the programs in binDir; bin: false runs name from PATH.
export function programRunner(binDir) {
  return (name, args, { env = {}, input = '', deadlineMs = 30000, bin = true } = {}) =>
    new Promise((resolve, reject) => {
      const child = spawn(bin ? join(binDir, name) : name, args, {
        env: { ...process.env, ...env },
        stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'],
      });
      let out = '', err = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (err += d));
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`${name} did not end within ${deadlineMs} ms`));
      }, deadlineMs);
      child.on('close', (status) => {
        clearTimeout(timer);
        resolve({ status, out, err });
      });
      if (input) {
        child.stdin.on('error', () => {});  // a program that ends before reading it all
        child.stdin.end(input);
      }
    });
}
