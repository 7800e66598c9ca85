// kxboard's view in a real browser: Debian's chromium, headless, driven by playwright-core.
// The page follows kxchart as it draws, and at the end shows exactly the picture kxboard's
// --snapshot writes, the lookup table the chart ended on and its last command.
//
// Then a table of {what happens, what the page says}: attacks on the view while the page
// follows (it keeps its pictures), a ninth page, a switch of boards while a picture is on
// its way, a hidden tab (it fetches no pictures), a picture not fetched, kxboard stopped,
// and a new kxboard with a new token on the same port.
//
//   node view_browser_test.mjs BIN_DIR [VIEW_ATTACK]
//
// KX_CHROMIUM names the browser (else chromium on PATH). Without a browser or
// playwright-core the test is skipped (status 77), unless KX_REQUIRE_BROWSER=1.
// KX_VIEW_SCREENSHOT: where the page's screenshot goes (else view-screenshot.png here).
import { spawn } from 'node:child_process';
import { get } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findChromium, launch, until } from './chromium.mjs';
import { readPng } from './png.mjs';
import { programRunner } from './programs.mjs';

const kSkip = 77;
const binDir = process.argv[2];
const viewAttack = process.argv[3];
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
const run = programRunner(binDir);

// What the page says (view.js's words, to the byte).
const says = {
  live: 'live',
  gone: 'kxboard stopped: the board is gone; the last picture stays',
  refused: 'refused: this address\'s token is not this kxboard\'s (a new kxboard?); open the address it printed',
  busy: 'too many pages are open: close one; retrying',
};

const sayWithin = (page, text, ms) =>
  page.waitForFunction((t) => window.kxview.link === t, text, { timeout: ms }).catch(() => {
    throw new Error(`the page did not say ${JSON.stringify(text)}`);
  });

// An event stream held open by a client of the test's own: a page that watches.
function stream(url) {
  return new Promise((resolve, reject) => {
    const request = get(url.replace('/?', '/board/0/events?'), { agent: false }, (response) => {
      if (response.statusCode !== 200) reject(new Error(`a stream got ${response.statusCode}`));
      else resolve(request);
      response.resume();
    });
    request.on('error', () => {});
  });
}

// The picture scrolls in its own area, never under the state panel; on a narrow window
// "fit" goes below 1x.
async function layout(page) {
  // With the picture's area scrolled to its right end, the picture's right edge shows.
  const measure = () => page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const screen = document.getElementById('screen');
    screen.scrollLeft = screen.scrollWidth;
    return { screenRight: box('screen').right, stateLeft: box('state').left,
             canvasRight: box('picture').right, canvas: box('picture').width, room: screen.clientWidth };
  });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.selectOption('#scale', '2');
  let m = await measure();
  if (m.screenRight > m.stateLeft || m.canvasRight > m.screenRight + 1) {
    throw new Error(`at 2x the picture ends at x ${m.canvasRight} in an area that ends at ` +
                    `${m.screenRight}; the panel starts at ${m.stateLeft}`);
  }
  await page.selectOption('#scale', 'fit');
  await page.setViewportSize({ width: 480, height: 800 });
  await until('the picture to fit 480 px', 5000, async () => {
    m = await measure();
    return m.canvas <= m.room && m.canvas < 640;
  }).catch(() => {
    throw new Error(`at 480 px wide the picture is ${m.canvas} px wide in ${m.room} px`);
  });
  await page.setViewportSize({ width: 1200, height: 900 });
}

async function rows(page, url, problems) {
  const port = new URL(url).port;
  const token = new URL(url).searchParams.get('token');
  const kxsendText = async (text) => {
    const file = join(scratch, 'row.cmd');
    writeFileSync(file, text);
    const sent = await run('kxsend', [file], { env });
    if (sent.status !== 0) throw new Error(`kxsend: status ${sent.status}: ${sent.err}`);
  };
  const table = [
    {
      what: 'slow clients, a header flood and thousands of ranges while the board draws',
      says: says.live,
      act: async () => {
        if (!viewAttack) throw new Error('no view_attack given');
        const attacks = ['slow 60', 'headers', 'ranges', 'headers'].map((a) =>
          run(viewAttack, [port, token, ...a.split(' ')], { deadlineMs: 40000, bin: false }));
        // Each lookup table's picture is drawn (or a newer one), with the attacks running.
        for (const lut of [2, 3, 1]) {
          const drawn = await page.evaluate(() => window.kxview.frameVersion);
          await kxsendText(`LI ${lut}\n`);
          await page.waitForFunction((n) => window.kxview.state?.lut === n, lut, { timeout: 5000 });
          const wanted = await page.evaluate(() => window.kxview.wantedVersion);
          await page.waitForFunction(([w, d]) => window.kxview.frameVersion >= w && w > d,
                                     [wanted, drawn], { timeout: 5000 })
            .catch(() => { throw new Error(`the page missed the picture of LI ${lut}`); });
        }
        await Promise.all(attacks);
        if (problems.length) throw new Error(problems.join('\n'));
      },
    },
    {
      what: 'a ninth page, and then one of the eight closes',
      says: says.live,
      act: async () => {
        const seven = await Promise.all(Array.from({ length: 7 }, () => stream(url)));
        const ninth = await page.context().newPage();
        await ninth.goto(url);
        await sayWithin(ninth, says.busy, 5000);
        seven.forEach((s) => s.destroy());
        await sayWithin(ninth, says.live, 8000);
        await ninth.waitForFunction(() => window.kxview.frameVersion > 0, null, { timeout: 5000 });
        await ninth.close();
      },
    },
    {
      what: 'a switch of boards while a picture is on its way',
      says: says.live,
      act: async () => {
        const two = join('/dev/shm', `kxview-browser-two-${process.pid}.img`);
        const second = spawn(join(binDir, 'kxboard'), ['--image', two, '--board', 'D000',
                             '--board', 'D400', '--view', '127.0.0.1:0'], { stdio: ['ignore', 'ignore', 'pipe'] });
        let err = '';
        second.stderr.on('data', (d) => (err += d));
        const other = await page.context().newPage();
        try {
          const where = await until('the second kxboard', 10000, () => /^view: (http:\S+)$/m.exec(err)?.[1]);
          // Board 0's pictures take 1.5 s on their way; board 1's come at once.
          await other.route('**/board/0/frame.png*', async (route) => {
            await new Promise((r) => setTimeout(r, 1500));
            await route.continue().catch(() => {});
          });
          await other.goto(where);
          await other.waitForFunction(() => window.kxview.wantedVersion > 0, null, { timeout: 5000 });
          await other.selectOption('#board', '1');
          await other.waitForFunction(() => window.kxview.board === 1 && window.kxview.frameVersion > 0,
                                      null, { timeout: 5000 }).catch(() => {
            throw new Error('the second board\'s picture stayed blank');
          });
          const link = await other.evaluate(() => window.kxview.link);
          if (link !== says.live) throw new Error(`the page said ${JSON.stringify(link)}`);
        } finally {
          await other.close();
          second.kill('SIGTERM');
          rmSync(two, { force: true });
        }
      },
    },
    {
      what: 'a hidden tab, and then shown again',
      says: says.live,
      act: async () => {
        const hide = (hidden) => page.evaluate((h) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
          document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
        let fetched = 0;
        const count = (request) => { if (request.url().includes('/frame.png')) fetched++; };
        await hide(true);
        page.on('request', count);
        // The second change is sent once the page has heard of the first, whose picture
        // a visible page would have asked for by then.
        for (const lut of [2, 3]) {
          await kxsendText(`LI ${lut}\n`);
          await page.waitForFunction((n) => window.kxview.state?.lut === n, lut, { timeout: 5000 });
        }
        page.off('request', count);
        if (fetched) throw new Error(`the hidden page fetched ${fetched} pictures`);
        await hide(false);
        await page.waitForFunction(() => window.kxview.frameVersion >= window.kxview.wantedVersion,
                                   null, { timeout: 5000 }).catch(() => {
          throw new Error('shown again, the page did not fetch the newest picture');
        });
      },
    },
    {
      what: 'a picture that does not come, and then one that does',
      says: says.live,
      act: async () => {
        const refuse = (route) => route.fulfill({ status: 500, body: 'no' });
        await page.route('**/frame.png*', refuse);
        await kxsendText('LI 2\n');
        await page.waitForFunction(() => window.kxview.link.startsWith('picture not fetched: kxboard answered 500'),
                                   null, { timeout: 5000 }).catch(() => {
          throw new Error('the page did not say the picture was not fetched');
        });
        await page.unroute('**/frame.png*', refuse);
        await page.waitForFunction(() => window.kxview.frameVersion >= window.kxview.wantedVersion,
                                   null, { timeout: 5000 }).catch(() => {
          throw new Error('the page did not fetch the picture again');
        });
      },
    },
    {
      what: 'kxboard stopped',
      says: says.gone,
      act: async () => {
        board.kill('SIGTERM');
        await sayWithin(page, says.gone, 3000);
        await boardEnded;
        const running = await page.textContent('#running');
        if (running !== 'gone: kxboard stopped') throw new Error(`the status says ${JSON.stringify(running)}`);
      },
    },
    {
      what: 'a new kxboard with a new token on the same port',
      says: says.refused,
      act: async () => {
        const again = join('/dev/shm', `kxview-browser-again-${process.pid}.img`);
        const next = spawn(join(binDir, 'kxboard'), ['--image', again, '--view', `127.0.0.1:${port}`],
                           { stdio: ['ignore', 'ignore', 'pipe'] });
        let err = '';
        next.stderr.on('data', (d) => (err += d));
        try {
          await until('the new kxboard', 10000, () => /^view: /m.test(err));
          await sayWithin(page, says.refused, 8000);
        } finally {
          next.kill('SIGTERM');
          rmSync(again, { force: true });
        }
      },
    },
  ];
  for (const row of table) {
    try {
      await row.act();
      await sayWithin(page, row.says, 5000);
    } catch (error) {
      throw new Error(`${row.what}: ${error.message}`);
    }
    console.log(`view_browser_test: ${row.what}: the page says ${JSON.stringify(row.says)}`);
  }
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
  await layout(page);
  if (problems.length) throw new Error(problems.join('\n'));
  await rows(page, url, problems);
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
