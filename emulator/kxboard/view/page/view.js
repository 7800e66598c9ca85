// The view's page: follows one board through its event stream, draws its picture
// pixel for pixel, and shows its state and its trace and reports. Whatever goes wrong
// (kxboard stopped, a new kxboard with another token, too many pages, a picture not
// fetched) the page says so in words of its own, and says live again once all is well.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('picture');
  const context = canvas.getContext('2d');
  const log = $('log');

  // The token came in the address, and goes along with each of the page's own requests.
  const token = new URLSearchParams(location.search).get('token');
  const withToken = (url) =>
    token ? `${url}${url.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}` : url;

  const kRetryMs = 2000;
  const words = {
    connecting: 'connecting…',
    live: 'live',
    lost: 'kxboard not reached; the last picture stays; retrying',
    gone: 'kxboard stopped: the board is gone; the last picture stays',
    refused: 'refused: this address\'s token is not this kxboard\'s (a new kxboard?); open the address it printed',
    busy: 'too many pages are open: close one; retrying',
    noBoard: 'kxboard has no such board; open the address it printed',
  };

  // What the page shows, for whoever looks at it from outside (the browser test).
  const shown = {
    board: -1, frameVersion: 0, wantedVersion: 0, state: null, lastSeq: -1, link: '',
    // Pictures drawn; when the last new one was heard of and drawn (ms since the epoch).
    drawn: 0, heardAt: 0, drawnAt: 0,
  };
  window.kxview = shown;

  let boards = [];
  let journalLines = 500;
  let watching = null;  // the board followed now: its stream, its pictures

  function setLink(kind, text = words[kind]) {
    const link = $('link');
    link.className = `link ${kind}`;
    link.textContent = text;
    shown.link = text;
  }

  // Whole multiples of the board's pixels in device pixels where they fit; below 1×,
  // whatever fits. Never smoothed (the style says so).
  function fit() {
    const board = boards[shown.board];
    if (!board) return;
    const ratio = window.devicePixelRatio || 1;
    let scale = Number($('scale').value);
    if (!scale) {
      const screen = $('screen');
      const high = window.innerHeight - screen.getBoundingClientRect().top - 24;
      const most = Math.min((screen.clientWidth * ratio) / board.width, (high * ratio) / board.height);
      scale = most >= 1 ? Math.floor(most) : Math.max(most, 0.1);
    }
    canvas.style.width = `${(board.width * scale) / ratio}px`;
    canvas.style.height = `${(board.height * scale) / ratio}px`;
  }

  // The newest picture of the board followed, one fetch at a time; when a fetch ends,
  // a look whether a newer one came meanwhile. A hidden tab fetches none.
  async function pull(w) {
    if (w.fetching || w !== watching || document.hidden) return;
    w.fetching = true;
    let failed = false;
    try {
      while (w === watching && w.have < w.wanted && !document.hidden) {
        const wanted = w.wanted;
        const response = await fetch(withToken(`board/${w.index}/frame.png`),
                                     { cache: 'no-store', signal: w.abort.signal });
        if (!response.ok) {
          failed = true;
          if (w === watching) setLink('lost', `picture not fetched: kxboard answered ${response.status}; retrying`);
          break;
        }
        const version = Number(response.headers.get('X-Frame-Version')) || wanted;
        const bitmap = await createImageBitmap(await response.blob(), {
          colorSpaceConversion: 'none',
          premultiplyAlpha: 'none',
        });
        if (w === watching) {
          context.drawImage(bitmap, 0, 0);
          w.have = Math.max(version, wanted);
          Object.assign(shown, { frameVersion: w.have, drawn: shown.drawn + 1,
                                 drawnAt: performance.timeOrigin + performance.now() });
          canvas.dataset.version = String(w.have);
          if (w.pictureFailed) {
            w.pictureFailed = false;
            if (w.live) setLink('live');
          }
        }
        bitmap.close();
      }
    } catch (error) {
      failed = w === watching;
      if (failed) setLink('lost', `picture not fetched: ${error.message}; retrying`);
    } finally {
      w.fetching = false;
    }
    if (failed) {
      w.pictureFailed = true;
      setTimeout(() => pull(w), kRetryMs);
    } else if (w === watching && w.have < w.wanted) {
      pull(w);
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
      $(`meter-${fifo}`).value = s.fifo[fifo];
      $(`count-${fifo}`).textContent = `${s.fifo[fifo]} of 255`;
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
    while (log.childElementCount > journalLines) log.firstElementChild.remove();
    if (atEnd) log.scrollTop = log.scrollHeight;
  }

  // The state panel's status once the board cannot be heard: not "running".
  function unheard(kind) {
    $('running').textContent = kind === 'gone' ? 'gone: kxboard stopped' : 'unknown: kxboard not reached';
  }

  function dispatch(w, event, data) {
    if (w !== watching) return;
    if (event === 'gone') {
      w.gone = true;
      w.live = false;
      setLink('gone');
      unheard('gone');
      return;
    }
    // Any event of the stream is good news: the words of a trouble before it go (but
    // those of a picture not fetched, which only a picture drawn ends).
    if (!w.live) {
      w.live = true;
      w.gone = false;
      if (!w.pictureFailed) setLink('live');
    }
    if (event === 'state') showState(JSON.parse(data));
    else if (event === 'log') addLog(JSON.parse(data));
    else if (event === 'frame') {
      shown.heardAt = performance.timeOrigin + performance.now();
      w.wanted = Math.max(w.wanted, JSON.parse(data).version);
      shown.wantedVersion = w.wanted;
      pull(w);
    }
  }

  // The board's event stream (Server-Sent Events), read through fetch so that the page
  // knows what kxboard answered: 503 too many pages, 403 another token, 404 no board.
  async function follow(w) {
    while (w === watching) {
      let ended = 'lost';
      try {
        const response = await fetch(withToken(`board/${w.index}/events`),
                                     { cache: 'no-store', signal: w.abort.signal });
        if (response.status === 503) ended = 'busy';
        else if (response.status === 403) ended = 'refused';
        else if (response.status === 404) ended = 'noBoard';
        else if (response.ok) {
          const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
          let buffer = '';
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            buffer += value;
            let end;
            while ((end = buffer.indexOf('\n\n')) >= 0) {
              const block = buffer.slice(0, end);
              buffer = buffer.slice(end + 2);
              let event = 'message', data = '';
              for (const line of block.split('\n')) {
                if (line.startsWith('event: ')) event = line.slice(7);
                else if (line.startsWith('data: ')) data += line.slice(6);
              }
              if (data) dispatch(w, event, data);
            }
          }
        }
      } catch (error) {
        if (w !== watching) return;  // another board was chosen
      }
      if (w !== watching) return;
      w.live = false;
      if (w.gone && ended === 'lost') {
        // kxboard said it stopped; what follows (no answer) says nothing new.
      } else {
        setLink(ended);
        if (ended !== 'busy') unheard(ended === 'lost' ? 'lost' : 'gone');
      }
      if (ended === 'refused' || ended === 'noBoard') return;  // trying again cannot help
      await new Promise((r) => setTimeout(r, kRetryMs));
    }
  }

  function watch(index) {
    if (watching) watching.abort.abort();
    const board = boards[index];
    watching = { index, abort: new AbortController(), have: 0, wanted: 0, fetching: false,
                 live: false, gone: false, pictureFailed: false };
    Object.assign(shown, { board: index, frameVersion: 0, wantedVersion: 0, state: null, lastSeq: -1 });
    canvas.width = board.width;
    canvas.height = board.height;
    canvas.setAttribute('aria-label', `The picture of the board at ${board.segment}`);
    delete canvas.dataset.version;
    log.replaceChildren();
    fit();
    $('board-name').textContent = `at ${board.segment}`;
    document.title = `KX-2400 at ${board.segment}`;
    const download = $('download');
    download.href = withToken(`board/${index}/picture.png`);
    download.download = `kx2400-${board.segment}.png`;
    setLink('connecting');
    follow(watching);
  }

  async function start() {
    let response;
    try {
      response = await fetch(withToken('boards.json'), { cache: 'no-store' });
    } catch (error) {
      setLink('lost', 'kxboard not reached: reload once it runs');
      return;
    }
    if (!response.ok) {
      setLink(response.status === 403 ? 'refused' : 'lost',
              response.status === 403 ? words.refused : `kxboard answered ${response.status}`);
      return;
    }
    const list = await response.json();
    boards = list.boards;
    journalLines = list.journal;
    $('journal-length').textContent = String(journalLines);
    const select = $('board');
    for (const [i, b] of boards.entries()) select.add(new Option(`${b.segment}`, String(i)));
    $('board-choice').hidden = boards.length < 2;
    select.addEventListener('change', () => watch(Number(select.value)));
    $('scale').addEventListener('change', fit);
    window.addEventListener('resize', fit);
    document.addEventListener('visibilitychange', () => watching && pull(watching));
    watch(0);
  }

  start();
})();
