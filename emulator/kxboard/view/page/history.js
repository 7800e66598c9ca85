// The board's history on the view's page: the list of the commands it carried out (only
// the lines on screen are drawn), a scrubber to step to any of them, "live" to follow the
// board again, the state after the command stepped to, and a pixel's history on a click.
// Stepping shows pictures kxboard makes on copies of the board's state: the board itself
// hears nothing of it. Its own file beside view.js, which it needs nothing of: it reads
// the board chosen from the page's board list and lays its picture over the live one.
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const token = new URLSearchParams(location.search).get('token') || '';
  const withToken = (path) => `${path}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`;
  const kRow = 20;          // the height of a line of the list, in CSS pixels
  const kPollMs = 500;      // how often the list looks for new commands
  const kFetchLines = 400;  // commands a fetch of lines asks for at most

  const section = $('history');
  if (!section) return;
  section.innerHTML = `
    <h2>Commands <small id="history-held"></small></h2>
    <div class="history-controls">
      <input id="scrubber" type="range" min="0" max="0" value="0" step="1" aria-label="Step to command">
      <button id="history-live" type="button" class="live-on" aria-pressed="true">live</button>
    </div>
    <p id="step-line" role="status">following the board</p>
    <div id="history-list" tabindex="0" aria-label="The commands the board carried out"><div id="history-spacer"></div></div>
    <pre id="step-state"></pre>
    <h2>Pixel history <small id="pixel-where">click the picture</small></h2>
    <ol id="pixel-history"></ol>`;

  const list = $('history-list');
  const spacer = $('history-spacer');
  const scrubber = $('scrubber');
  const liveButton = $('history-live');
  const frame = $('frame');
  const livePicture = $('picture');
  const stepPicture = document.createElement('canvas');
  stepPicture.id = 'step-picture';
  stepPicture.hidden = true;
  stepPicture.setAttribute('role', 'img');
  frame.append(stepPicture);

  const h = {
    boards: [], board: 0, first: 1, last: 0, lo: 0,
    step: null,           // the command stepped to; null: live
    lines: new Map(),     // number -> { text, time, after: [[kind, text]] }
    fetching: false, stepping: 0, atEnd: true,
  };

  const seconds = (us) => (us / 1e6).toFixed(3);

  async function getJson(path) {
    const response = await fetch(withToken(path), { cache: 'no-store' });
    if (!response.ok) throw new Error(`${response.status}: ${(await response.text()).trim()}`);
    return response.json();
  }

  function held(j) {
    h.first = j.first;
    h.last = j.last;
    h.lo = h.first > 1 ? h.first : 0;  // from the start, a line for "before the first"
    $('history-held').textContent = h.first > 1
      ? `(holds commands ${h.first.toLocaleString('en')} to ${h.last.toLocaleString('en')}; the older ones went)`
      : `(${h.last.toLocaleString('en')})`;
    scrubber.min = String(h.lo);
    scrubber.max = String(h.last);
    if (h.step === null) scrubber.value = String(h.last);
  }

  // The lines of commands a..b, into h.lines.
  async function fetchLines(a, b) {
    if (h.fetching) return;
    h.fetching = true;
    try {
      const j = await getJson(`board/${h.board}/history.json?from=${a}&to=${b}`);
      held(j);
      for (let n = a; n <= b; ++n) if (!h.lines.has(n)) h.lines.set(n, { text: n === 0 ? 'start' : '', time: null, after: [] });
      const seen = new Set();
      for (const [kind, number, , time, text] of j.lines) {
        const line = h.lines.get(number) || { text: '', time: null, after: [] };
        if (!seen.has(number)) { line.after = []; seen.add(number); }
        if (kind === 't') Object.assign(line, { text, time });
        else line.after.push([kind, text]);
        h.lines.set(number, line);
      }
    } catch (error) {
      $('step-line').textContent = `history not read: ${error.message}`;
    } finally {
      h.fetching = false;
    }
    render();
  }

  // Only the lines on screen are in the page.
  function render() {
    const rows = Math.max(0, h.last - h.lo + 1);
    spacer.style.height = `${rows * kRow}px`;
    if (h.atEnd && h.step === null) list.scrollTop = list.scrollHeight;
    const top = Math.floor(list.scrollTop / kRow);
    const count = Math.ceil(list.clientHeight / kRow) + 1;
    const from = h.lo + top, to = Math.min(h.last, from + count);
    let missing = null;
    const shown = [];
    for (let n = from; n <= to; ++n) {
      const line = h.lines.get(n);
      if (!line) { missing ??= n; continue; }
      const row = document.createElement('div');
      row.className = `row${n === h.step ? ' chosen' : ''}`;
      row.style.top = `${(n - h.lo) * kRow}px`;
      row.dataset.number = String(n);
      const extra = line.after.map(([kind, text]) => `<span class="k-${kind}"></span>`).join('');
      row.innerHTML = `<span class="n"></span><span class="t"></span><span class="c"></span>${extra}`;
      row.children[0].textContent = n === 0 ? '' : String(n);
      row.children[1].textContent = line.time === null ? '' : seconds(line.time);
      row.children[2].textContent = line.text;
      line.after.forEach(([, text], i) => { row.children[3 + i].textContent = text; });
      shown.push(row);
    }
    spacer.replaceChildren(...shown);
    if (missing !== null) fetchLines(missing, Math.min(h.last, missing + kFetchLines - 1));
  }

  async function poll() {
    if (document.hidden) {  // a hidden tab asks for nothing
      setTimeout(poll, kPollMs);
      return;
    }
    try {
      const j = await getJson(`board/${h.board}/history.json?from=${h.last}&to=${h.last}`);
      if (j.first !== h.first || j.last !== h.last) {
        const before = h.last;
        held(j);
        // What went, and the last line, which may have had more after it since.
        for (const n of h.lines.keys()) if (n < h.lo || n >= before) h.lines.delete(n);
        render();
      }
    } catch (error) {
      // The page's own status line tells when kxboard is not reached.
    }
    setTimeout(poll, kPollMs);
  }

  function layOver() {
    stepPicture.style.width = livePicture.style.width;
    stepPicture.style.height = livePicture.style.height;
  }

  async function stepTo(k) {
    k = Math.max(h.lo, Math.min(h.last, k));
    h.step = k;
    const mine = ++h.stepping;
    scrubber.value = String(k);
    const rowTop = (k - h.lo) * kRow;
    if (rowTop < list.scrollTop || rowTop > list.scrollTop + list.clientHeight - kRow) {
      list.scrollTop = rowTop - list.clientHeight / 2;  // the line stepped to, in sight
    }
    liveButton.classList.remove('live-on');
    liveButton.setAttribute('aria-pressed', 'false');
    $('step-line').textContent = `after command ${k.toLocaleString('en')}…`;
    render();
    try {
      const [picture, state, lines] = await Promise.all([
        fetch(withToken(`board/${h.board}/step.png?k=${k}`), { cache: 'no-store' }),
        getJson(`board/${h.board}/step.json?k=${k}`),
        getJson(`board/${h.board}/history.json?from=${k}&to=${k}`),
      ]);
      if (!picture.ok) throw new Error(`${picture.status}: ${(await picture.text()).trim()}`);
      const bitmap = await createImageBitmap(await picture.blob(),
                                             { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      if (mine !== h.stepping || h.step === null) { bitmap.close(); return; }
      stepPicture.width = bitmap.width;
      stepPicture.height = bitmap.height;
      stepPicture.getContext('2d').drawImage(bitmap, 0, 0);
      bitmap.close();
      layOver();
      stepPicture.hidden = false;
      stepPicture.dataset.step = String(k);
      stepPicture.setAttribute('aria-label', `The picture after command ${k}`);
      const line = lines.lines.find(([kind]) => kind === 't');
      $('step-line').textContent = `after command ${k.toLocaleString('en')}${line ? `: ${line[4]} (at ${seconds(line[3])} s)` : ''}`;
      $('step-state').textContent = state.state.split(', ').join('\n');
    } catch (error) {
      if (mine === h.stepping) $('step-line').textContent = `command ${k}: ${error.message}`;
    }
  }

  function live() {
    h.step = null;
    ++h.stepping;
    h.atEnd = true;
    stepPicture.hidden = true;
    delete stepPicture.dataset.step;
    liveButton.classList.add('live-on');
    liveButton.setAttribute('aria-pressed', 'true');
    scrubber.value = String(h.last);
    $('step-line').textContent = 'following the board';
    $('step-state').textContent = '';
    render();
  }

  async function pixel(event) {
    const board = h.boards[h.board];
    const shown = stepPicture.hidden ? livePicture : stepPicture;
    const rect = shown.getBoundingClientRect();
    if (!board || rect.width === 0) return;
    const x = Math.floor(((event.clientX - rect.left) * board.width) / rect.width);
    const y = Math.floor(((event.clientY - rect.top) * board.height) / rect.height);
    if (x < 0 || y < 0 || x >= board.width || y >= board.height) return;
    const k = h.step ?? h.last;
    const out = $('pixel-history');
    delete out.dataset.ready;
    $('pixel-where').textContent = `${x},${y} up to command ${k.toLocaleString('en')}…`;
    try {
      const j = await getJson(`board/${h.board}/pixel.json?x=${x}&y=${y}&k=${k}`);
      $('pixel-where').textContent = `${x},${y} up to command ${k.toLocaleString('en')}: ` +
        `${j.changes.length} change${j.changes.length === 1 ? '' : 's'}` +
        (j.first > 1 ? ` since command ${j.first.toLocaleString('en')}` : '');
      out.replaceChildren(...j.changes.map(([kind, number, text, before, after, rgb]) => {
        const li = document.createElement('li');
        li.className = `k-${kind}`;
        li.dataset.number = String(number);
        const swatch = document.createElement('span');
        swatch.className = 'swatch';
        swatch.style.background = rgb;
        swatch.title = rgb;
        li.append(`#${number} ${text}: ${before} → ${after} `, swatch);
        li.addEventListener('click', () => stepTo(number));
        return li;
      }));
      out.dataset.ready = `${x},${y},${k}`;
    } catch (error) {
      $('pixel-where').textContent = `${x},${y}: ${error.message}`;
    }
  }

  function chooseBoard(index) {
    h.board = index;
    h.lines.clear();
    h.first = 1;
    h.last = 0;
    live();
    $('pixel-history').replaceChildren();
    $('pixel-where').textContent = 'click the picture';
  }

  list.addEventListener('scroll', () => {
    h.atEnd = list.scrollHeight - list.scrollTop - list.clientHeight < kRow;
    requestAnimationFrame(render);
  });
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.row');
    if (row) stepTo(Number(row.dataset.number));
  });
  list.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    stepTo((h.step ?? h.last) + (e.key === 'ArrowUp' ? -1 : 1));
  });
  scrubber.addEventListener('input', () => stepTo(Number(scrubber.value)));
  liveButton.addEventListener('click', live);
  frame.addEventListener('click', pixel);
  new ResizeObserver(layOver).observe(livePicture);
  $('board')?.addEventListener('change', (e) => chooseBoard(Number(e.target.value)));

  (async () => {
    try {
      h.boards = (await getJson('boards.json')).boards;
    } catch (error) {
      return;  // the page says why
    }
    chooseBoard(0);
    poll();
  })();
})();
