// The view's page: follows one board through its event stream, draws its picture
// pixel for pixel, and shows its state and its trace and reports.
'use strict';

(() => {
  const kLogLines = 500;
  const $ = (id) => document.getElementById(id);
  const canvas = $('picture');
  const context = canvas.getContext('2d');
  const log = $('log');

  // The token came in the address, and goes along with each of the page's own requests.
  const token = new URLSearchParams(location.search).get('token');
  const withToken = (url) =>
    token ? `${url}${url.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}` : url;

  // What the page shows, for whoever looks at it from outside (the browser test).
  const shown = {
    board: -1, frameVersion: 0, wantedVersion: 0, state: null, lastSeq: -1,
    // Pictures drawn; when the last new one was heard of and drawn (ms since the epoch).
    drawn: 0, heardAt: 0, drawnAt: 0,
  };
  window.kxview = shown;

  let boards = [];
  let source = null;
  let fetching = false;

  function setLink(kind, text) {
    const link = $('link');
    link.className = `link ${kind}`;
    link.textContent = text;
  }

  // Integer scaling in device pixels, so every board pixel is a whole square on screen.
  function fit() {
    const board = boards[shown.board];
    if (!board) return;
    const ratio = window.devicePixelRatio || 1;
    let scale = Number($('scale').value);
    if (!scale) {
      const box = $('screen').getBoundingClientRect();
      const high = window.innerHeight - box.top - 24;
      scale = Math.max(1, Math.min(Math.floor((box.width * ratio) / board.width),
                                   Math.floor((high * ratio) / board.height)));
    }
    canvas.style.width = `${(board.width * scale) / ratio}px`;
    canvas.style.height = `${(board.height * scale) / ratio}px`;
  }

  async function fetchFrames() {
    if (fetching) return;
    fetching = true;
    const board = shown.board;
    try {
      // Only the newest picture is fetched; one that came meanwhile is fetched after.
      while (board === shown.board && shown.frameVersion < shown.wantedVersion) {
        const wanted = shown.wantedVersion;
        const response = await fetch(withToken(`board/${board}/frame.png`), { cache: 'no-store' });
        if (!response.ok) break;
        const version = Number(response.headers.get('X-Frame-Version')) || wanted;
        const bitmap = await createImageBitmap(await response.blob(), {
          colorSpaceConversion: 'none',
          premultiplyAlpha: 'none',
        });
        if (board === shown.board) {
          context.drawImage(bitmap, 0, 0);
          shown.frameVersion = Math.max(version, wanted);
          shown.drawn += 1;
          shown.drawnAt = performance.timeOrigin + performance.now();
          canvas.dataset.version = String(shown.frameVersion);
        }
        bitmap.close();
      }
    } catch (error) {
      setLink('lost', `picture not fetched: ${error.message}`);
    } finally {
      fetching = false;
    }
  }

  const yesNo = (on) => (on ? 'on' : 'off');

  function showState(s) {
    shown.state = s;
    $('display').textContent = s.display === 1 ? 'DI 1: the PC\'s own display' : 'DI 0: graphics';
    $('display-note').hidden = s.display !== 1;
    $('frame').classList.toggle('pc-display', s.display === 1);
    $('form').textContent = s.form === 'hex' ? 'hex' : 'ASCII';
    $('reports').textContent = s.reports ? `on (${s.report_form === 'text' ? 'texts' : 'codes'})` : 'off';
    $('running').textContent = s.paused ? 'paused by W' : 'running';
    $('row-access').textContent = yesNo(s.row_access);
    $('lut').textContent = `LI ${s.lut}`;
    for (const fifo of ['command', 'readback', 'error']) {
      const dd = $(`fifo-${fifo}`);
      const meter = document.createElement('meter');
      meter.max = 255;
      meter.value = s.fifo[fifo];
      dd.replaceChildren(meter, `${s.fifo[fifo]} of 255`);
    }
    $('taken').textContent = s.taken.toLocaleString('en');
    $('commands').textContent = s.commands.toLocaleString('en');
    $('errors').textContent = `${s.errors.toLocaleString('en')} (${s.reported.toLocaleString('en')} reported)`;
  }

  function addLine(kind, text) {
    const line = document.createElement('div');
    if (kind === 'e') {
      line.className = 'e';
      line.textContent = `error report: ${text}`;
    } else if (kind === 'r') {
      line.className = 'r';
      line.textContent = `reply: ${text}`;
    } else if (kind === 'gap') {
      line.className = 'gap';
      line.textContent = text;
    } else {
      if (kind === 'x') line.className = 'refused';
      line.textContent = text;
    }
    log.append(line);
  }

  function addLog(entry) {
    const atEnd = log.scrollHeight - log.scrollTop - log.clientHeight < 4;
    if (shown.lastSeq >= 0 && entry.from > shown.lastSeq + 1) {
      addLine('gap', `… ${entry.from - shown.lastSeq - 1} lines went by too fast to show`);
    }
    for (const [kind, text] of entry.lines) addLine(kind, text);
    shown.lastSeq = entry.from + entry.lines.length - 1;
    while (log.childElementCount > kLogLines) log.firstElementChild.remove();
    if (atEnd) log.scrollTop = log.scrollHeight;
  }

  function watch(index) {
    if (source) source.close();
    const board = boards[index];
    Object.assign(shown, { board: index, frameVersion: 0, wantedVersion: 0, state: null, lastSeq: -1 });
    canvas.width = board.width;
    canvas.height = board.height;
    log.replaceChildren();
    fit();
    $('board-name').textContent = `at ${board.segment}`;
    document.title = `KX-2400 at ${board.segment}`;
    const download = $('download');
    download.href = withToken(`board/${index}/picture.png`);
    download.download = `kx2400-${board.segment}.png`;

    setLink('connecting', 'connecting…');
    source = new EventSource(withToken(`board/${index}/events`));
    source.onopen = () => setLink('live', 'live');
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) {
        setLink('refused', 'refused: open the address kxboard printed');
      } else {
        setLink('lost', 'kxboard not reached; the last picture stays; retrying');
      }
    };
    source.addEventListener('state', (e) => showState(JSON.parse(e.data)));
    source.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
    source.addEventListener('frame', (e) => {
      shown.heardAt = performance.timeOrigin + performance.now();
      shown.wantedVersion = Math.max(shown.wantedVersion, JSON.parse(e.data).version);
      fetchFrames();
    });
  }

  async function start() {
    let response;
    try {
      response = await fetch(withToken('boards.json'), { cache: 'no-store' });
    } catch (error) {
      setLink('lost', 'kxboard not reached');
      return;
    }
    if (!response.ok) {
      setLink('refused', 'refused: open the address kxboard printed');
      return;
    }
    boards = (await response.json()).boards;
    const select = $('board');
    for (const [i, b] of boards.entries()) select.add(new Option(`${b.segment}`, String(i)));
    $('board-choice').hidden = boards.length < 2;
    select.addEventListener('change', () => watch(Number(select.value)));
    $('scale').addEventListener('change', fit);
    window.addEventListener('resize', fit);
    watch(0);
  }

  start();
})();
