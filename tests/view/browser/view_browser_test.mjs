// kxboard's view in a real browser: Debian's chromium, headless, driven by playwright-core.
// The page follows kxchart as it draws, and at the end shows exactly the picture kxboard's
// --snapshot writes, the lookup table the chart ended on and its last command.
//
//   node view_browser_test.mjs BIN_DIR
//
// KX_CHROMIUM names the browser (else chromium on PATH). Without a browser or
// playwright-core the test is skipped (status 77), unless KX_REQUIRE_BROWSER=1.
// KX_VIEW_SCREENSHOT: where the page's screenshot goes (else view-screenshot.png here).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findChromium, launch, until } from './chromium.mjs';
import { readPng } from './png.mjs';

const kSkip = 77;
const binDir = process.argv[2];
const required = process.env.KX_REQUIRE_BROWSER === '1';

function skip(why) {
  if (required) {
    console.error(`view_browser_test: ${why}, and KX_REQUIRE_BROWSER=1`);
    process.exit(1);
  }
  console.log(`view_browser_test: skipped: ${why}`);
  process.exit(kSkip);
}

// A program of the suite; resolves with its exit status and what it printed.
function run(name, args, { env = {}, input = '', deadlineMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(binDir, name), args, {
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

try {
  await import('playwright-core');
} catch {
  skip('playwright-core is not installed (npm ci in tests/view/browser)');
}
const executablePath = findChromium();
if (!executablePath) skip('no chromium found (set KX_CHROMIUM or install chromium)');
if (!binDir || !existsSync(join(binDir, 'kxboard'))) {
  console.error('usage: node view_browser_test.mjs BIN_DIR (with kxboard, kxchart, kxsend)');
  process.exit(2);
}

const scratch = mkdtempSync(join(tmpdir(), 'kxview-browser-'));
const image = join('/dev/shm', `kxview-browser-${process.pid}-${Date.now()}.img`);
const snapshot = join(scratch, 'snapshot.png');
const screenshot = process.env.KX_VIEW_SCREENSHOT || join(process.cwd(), 'view-screenshot.png');
const env = { KXBUS: image };
delete process.env.KX2401;

const board = spawn(join(binDir, 'kxboard'),
                    ['--image', image, '--snapshot', snapshot, '--view', '127.0.0.1:0'],
                    { stdio: ['ignore', 'ignore', 'pipe'] });
let boardErr = '';
board.stderr.on('data', (d) => (boardErr += d));
const boardEnded = new Promise((resolve) => board.on('close', (status) => resolve(status)));

let context;
let failed = false;
try {
  const url = await until('the view: line on kxboard\'s stderr', 10000,
                          () => /^view: (http:\S+)$/m.exec(boardErr)?.[1]);

  context = await launch(executablePath, join(scratch, 'profile'));
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.goto(url);
  await page.waitForFunction(() => window.kxview?.state && window.kxview.frameVersion > 0,
                             null, { timeout: 10000 });

  // The chart, four keys and then the end of its input: it stops on lookup table 4.
  const chart = await run('kxchart', [], { env, input: '\n\n\n\n' });
  if (chart.out !== 'kxchart: end of input\n') {
    throw new Error(`kxchart: status ${chart.status}, printed ${JSON.stringify(chart.out + chart.err)}`);
  }
  // Settled: the page has heard of the last command, and the board's FIFO is empty.
  await page.waitForFunction(() => {
    const s = window.kxview.state;
    const last = document.querySelector('#log')?.lastElementChild?.textContent;
    return s && s.lut === 4 && s.fifo.command === 0 && last === 'LI 4';
  }, null, { timeout: 15000 });

  board.kill('SIGUSR1');
  await until('the snapshot', 10000, () => existsSync(snapshot) && statSync(snapshot).size > 0);
  const expected = readPng(readFileSync(snapshot));

  const compare = async () =>
    page.evaluate(({ width, height, rgb }) => {
      const canvas = document.getElementById('picture');
      if (canvas.width !== width || canvas.height !== height) {
        return `the canvas is ${canvas.width}x${canvas.height}, the snapshot ${width}x${height}`;
      }
      const want = Uint8Array.from(atob(rgb), (c) => c.charCodeAt(0));
      const got = canvas.getContext('2d').getImageData(0, 0, width, height).data;
      let differ = 0, first = -1;
      for (let i = 0; i < width * height; i++) {
        if (got[4 * i] !== want[3 * i] || got[4 * i + 1] !== want[3 * i + 1] ||
            got[4 * i + 2] !== want[3 * i + 2] || got[4 * i + 3] !== 255) {
          if (first < 0) first = i;
          differ++;
        }
      }
      return differ === 0 ? '' : `${differ} pixels differ, the first at (${first % width}, ${Math.floor(first / width)})`;
    }, { width: expected.width, height: expected.height, rgb: expected.rgb.toString('base64') });
  let difference = await compare();
  await until('the page\'s picture to equal the snapshot', 5000, async () => {
    difference = await compare();
    return difference === '';
  }).catch(() => {
    throw new Error(`the page's picture is not the snapshot: ${difference}`);
  });

  const lut = await page.textContent('#lut');
  if (lut !== 'LI 4') throw new Error(`the state panel shows ${JSON.stringify(lut)}, not LI 4`);
  const scale = await page.evaluate(() => {
    const c = document.getElementById('picture');
    return c.getBoundingClientRect().width / c.width;
  });
  if (!Number.isInteger(scale) || scale < 1) throw new Error(`the picture is scaled by ${scale}`);
  await page.screenshot({ path: screenshot });

  // DI 1: the board shows the PC's display; the page says so and keeps the picture.
  const di = join(scratch, 'di1.cmd');
  writeFileSync(di, 'CA \nDI 1\n');
  const sent = await run('kxsend', [di], { env });
  if (sent.status !== 0) throw new Error(`kxsend: status ${sent.status}: ${sent.out}${sent.err}`);
  await page.waitForFunction(() => !document.getElementById('display-note').hidden &&
                                   document.getElementById('frame').classList.contains('pc-display'),
                             null, { timeout: 10000 });
  difference = await compare();
  if (difference) throw new Error(`after DI 1 the picture changed: ${difference}`);
  if (problems.length) throw new Error(problems.join('\n'));
  console.log(`view_browser_test: passed; screenshot in ${screenshot}`);
} catch (error) {
  failed = true;
  console.error(`view_browser_test: ${error.message}`);
  console.error(`kxboard said:\n${boardErr}`);
} finally {
  if (context) await context.close();
  board.kill('SIGTERM');
  const status = await Promise.race([boardEnded, new Promise((r) => setTimeout(() => r('hung'), 10000))]);
  if (status !== 0) {
    failed = true;
    console.error(`view_browser_test: kxboard ended with ${status}, not 0`);
    board.kill('SIGKILL');
  }
  rmSync(scratch, { recursive: true, force: true });
  rmSync(image, { force: true });
}
process.exit(failed ? 1 : 0);
