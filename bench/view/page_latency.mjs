// The view in a real browser (Debian's chromium through playwright-core, as the browser
// test runs it): how soon the page shows a change, and how many pictures a second it
// draws while the board draws. Run after scripts/setup.sh and a build:
//   node bench/view/page_latency.mjs build/bin [TIMES]
// A change is timed from the start of the kxsend that sends it to the page having drawn
// the new picture, so it includes kxsend's own start.
import { spawnSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findChromium, launch, until } from '../../tests/view/browser/chromium.mjs';

const binDir = process.argv[2] || 'build/bin';
const times = Number(process.argv[3] || 30);
const scratch = mkdtempSync(join(tmpdir(), 'kxview-latency-'));
const image = `/dev/shm/kxview-latency-${process.pid}.img`;
const now = () => performance.timeOrigin + performance.now();
const percentile = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(p * v.length))];

const board = spawn(join(binDir, 'kxboard'), ['--image', image, '--view', '127.0.0.1:0'],
                    { stdio: ['ignore', 'ignore', 'pipe'] });
let err = '';
board.stderr.on('data', (d) => (err += d));
const env = { ...process.env, KXBUS: image };
delete env.KX2401;
const kxsend = (file) => spawnSync(join(binDir, 'kxsend'), [file], { env, stdio: 'ignore' });

let context;
try {
  const url = await until('the view line', 10000, () => /^view: (http:\S+)$/m.exec(err)?.[1]);
  const executable = findChromium();
  context = executable && (await launch(executable, join(scratch, 'profile')));
  if (!context) throw new Error('needs chromium and playwright-core (scripts/setup.sh)');
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  await page.waitForFunction(() => window.kxview?.drawn > 0, null, { timeout: 10000 });

  const latencies = [], heard = [];
  for (let i = 0; i < times; i++) {
    await new Promise((r) => setTimeout(r, 300 + (i * 37) % 200));  // a user's pace
    const file = join(scratch, 'lut.cmd');
    writeFileSync(file, `LI ${1 + (i % 2)}\n`);
    const drawn = await page.evaluate(() => window.kxview.drawn);
    const start = now();
    kxsend(file);
    await page.waitForFunction((n) => window.kxview.drawn > n, drawn, { timeout: 5000 });
    const at = await page.evaluate(() => [window.kxview.heardAt, window.kxview.drawnAt]);
    heard.push(at[0] - start);
    latencies.push(at[1] - start);
  }
  console.log(`change to its frame event heard in the page, ${times} times: median ` +
              `${percentile(heard, 0.5).toFixed(1)} ms, 90 % ${percentile(heard, 0.9).toFixed(1)} ms, ` +
              `max ${percentile(heard, 1).toFixed(1)} ms`);
  console.log(`change to picture drawn in the page, ${times} times: median ` +
              `${percentile(latencies, 0.5).toFixed(1)} ms, 90 % ${percentile(latencies, 0.9).toFixed(1)} ms, ` +
              `max ${percentile(latencies, 1).toFixed(1)} ms`);

  // Pictures drawn while the board draws figures all over for a few seconds.
  let figures = 'PF 1\n';
  for (let i = 0; figures.length < 20e6; i++) {
    figures += `C ${i % 256}\nM ${(i * 37) % 600 - 300},${(i * 53) % 440 - 220}\nCI 6\n`;
  }
  const file = join(scratch, 'figures.cmd');
  writeFileSync(file, figures);
  const before = await page.evaluate(() => window.kxview.drawn);
  const start = now();
  while (now() - start < 5000) kxsend(file);
  const seconds = (now() - start) / 1000;
  const pictures = (await page.evaluate(() => window.kxview.drawn)) - before;
  console.log(`pictures drawn in the page while the board drew for ${seconds.toFixed(1)} s: ` +
              `${(pictures / seconds).toFixed(1)} a second`);
} finally {
  if (context) await context.close();
  board.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
}
