'use strict';
// vblank-summary's page: the summary's header, a time chart of the flush interval, the vsync
// interval and the adjustment with the pacing events beneath, an overview to brush a range in,
// and the exceedance curve and histograms of the range shown. Every figure is in whole
// microseconds, shown in ms.
(() => {
  const data = JSON.parse(document.getElementById('data').textContent);
  const started = performance.now();

  // ---- Reading the data: varints of seven bits a byte, figures as zigzagged changes.
  const two63 = 2 ** 63;
  const two64 = 2 ** 64;
  const wrap = (v) => (v >= two63 ? v - two64 : v < -two63 ? v + two64 : v);

  function bytesOf(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function reader(base64) {
    const bytes = bytesOf(base64);
    let at = 0;
    const r = {
      more: () => at < bytes.length,
      u() {
        let value = 0;
        let scale = 1;
        let byte;
        do {
          byte = bytes[at++];
          value += (byte & 127) * scale;
          scale *= 128;
        } while (byte & 128);
        return value;
      },
      z() {
        const u = r.u();
        return u % 2 === 0 ? u / 2 : -(u + 1) / 2;
      },
    };
    return r;
  }

  const statsPerColumn = 15; // flush, vsync, adjustment: least, p1, p50, p99, greatest
  const eventNames = ['late', 'skipped', 'repeated'];
  const figureNames = ['flush interval', 'vsync interval', 'adjustment'];

  function decodeRun(raw, index) {
    const run = {
      index, name: raw.name, inputs: raw.inputs, passes: raw.passes, allHeld: raw.all_held,
      thresholds: [raw.late_us, raw.skipped_us], column: raw.column,
    };
    // Each run's start, with how many runs' first lines (report lines that are no pass) came up
    // to it, which the CSV's pass numbers count.
    run.starts = [];
    for (let r = reader(raw.runs), origins = 0; r.more();) {
      const start = { pass: r.u(), kind: r.u(), input: r.u(), line: r.u(), adjustment: r.z(), time: r.u() };
      origins += start.kind === 1 ? 1 : 0;
      run.starts.push({ ...start, origins });
    }
    run.segments = { pass: [], input: [], line: [] };
    for (let r = reader(raw.lines), pass = 0; r.more();) {
      pass += r.u();
      run.segments.pass.push(pass);
      run.segments.input.push(r.u());
      run.segments.line.push(r.u());
    }
    const n = raw.held_passes;
    const held = {
      pass: new Float64Array(n), end: new Float64Array(n), values: [
        new Float64Array(n), new Float64Array(n), new Float64Array(n)],
      ranges: [],
    };
    const figures = reader(raw.figures);
    let k = 0;
    for (let r = reader(raw.ranges), lastEnd = 0; r.more();) {
      const first = lastEnd + r.u();
      let time = r.u();
      const count = r.u();
      held.ranges.push({ first, at: k, count, start: time });
      let flush = 0; let vsync = 0; let adjustment = 0;
      for (let i = 0; i < count; i++, k++) {
        flush = wrap(flush + figures.z());
        vsync = wrap(vsync + figures.z());
        adjustment = wrap(adjustment + figures.z());
        time += Math.max(flush, 0);
        held.pass[k] = first + i;
        held.end[k] = time;
        held.values[0][k] = flush;
        held.values[1][k] = vsync;
        held.values[2][k] = adjustment;
      }
      lastEnd = first + count;
    }
    run.held = held;
    // The passes right after the report was held up: late because of the reader, not the compositor.
    run.heldUp = new Set();
    for (let r = reader(raw.held_up), pass = 0; r.more();) {
      pass += r.u();
      run.heldUp.add(pass);
    }
    const durations = [];
    for (const r = reader(raw.durations); r.more();) durations.push(r.u());
    run.columnStart = new Float64Array(durations.length + 1);
    durations.forEach((d, j) => { run.columnStart[j + 1] = run.columnStart[j] + d; });
    run.elapsed = run.columnStart[durations.length];
    run.levels = [];
    const r = reader(raw.columns);
    for (let level = 0; level < raw.levels; level++) {
      const count = r.u();
      const size = raw.column * 2 ** level;
      const stats = new Float64Array(count * statsPerColumn);
      const events = new Float64Array(count * 3);
      const firsts = new Float64Array(count * 3).fill(-1);
      const last = new Array(statsPerColumn).fill(0);
      for (let j = 0; j < count; j++) {
        for (let s = 0; s < statsPerColumn; s++) {
          last[s] = wrap(last[s] + r.z());
          stats[j * statsPerColumn + s] = last[s];
        }
        for (let e = 0; e < 3; e++) events[j * 3 + e] = r.u();
        for (let e = 0; e < 3; e++) {
          if (events[j * 3 + e] > 0) firsts[j * 3 + e] = j * size + r.u();
        }
      }
      run.levels.push({ size, count, stats, events, firsts, span: 2 ** level });
    }
    return run;
  }

  const runs = data.runs.map(decodeRun);
  // Each run's notes from the summary's own JSON, each placed at the start of the pass after it.
  runs.forEach((run) => {
    const document = data.compare ? [data.summary.before, data.summary.after][run.index] : data.summary;
    run.notes = document.notes.map((note) => ({ ...note, time: noteTime(run, note) }));
  });
  const compare = data.compare;
  const runColours = ['#1f77b4', '#ff7f0e'];
  const trackColours = [['#1f77b4', '#08306b'], ['#ff7f0e', '#7f2704'], ['#8c564b', '#3b1f1a']];
  const eventColours = ['#d62728', '#9467bd', '#2ca02c'];
  const colourOf = (run, figure) => (compare ? [runColours[run.index], runColours[run.index]]
    : trackColours[figure]);

  // ---- Where things are: lines, runs and times of passes.
  function upperBound(array, value, from = 0, to = array.length) {
    while (from < to) {
      const mid = (from + to) >>> 1;
      if (array[mid] <= value) from = mid + 1; else to = mid;
    }
    return from;
  }
  function lowerBound(array, value, from = 0, to = array.length) {
    while (from < to) {
      const mid = (from + to) >>> 1;
      if (array[mid] < value) from = mid + 1; else to = mid;
    }
    return from;
  }

  function lineOf(run, pass) {
    const s = run.segments;
    const k = upperBound(s.pass, pass) - 1;
    return { input: s.input[k], line: s.line[k] + (pass - s.pass[k]) };
  }
  // The pass after a line that is not one (a note): the first whose line comes after it.
  function passAfter(run, where) {
    const s = run.segments;
    let from = 0; let to = s.pass.length;
    while (from < to) {
      const mid = (from + to) >>> 1;
      if (s.input[mid] < where.input || (s.input[mid] === where.input && s.line[mid] <= where.line)) from = mid + 1; else to = mid;
    }
    if (from === 0) return 0;
    const k = from - 1;
    const end = k + 1 < s.pass.length ? s.pass[k + 1] : run.passes;
    return Math.min(s.pass[k] + (where.line - s.line[k]), end);
  }
  function noteTime(run, where) {
    const pass = passAfter(run, where);
    if (pass >= run.passes) return run.elapsed;
    const k = heldIndex(run, pass);
    if (k >= 0) return passStart(run, k);
    return run.columnStart[columnOfPass(run, pass)];
  }
  function lineName(run, where) {
    return run.inputs.length > 1 ? `${run.inputs[where.input]}:${where.line}` : `line ${where.line}`;
  }
  // The run a pass is in: its index among the starts, or -1 before the first.
  function startOf(run, pass) {
    let from = 0; let to = run.starts.length;
    while (from < to) {
      const mid = (from + to) >>> 1;
      if (run.starts[mid].pass <= pass) from = mid + 1; else to = mid;
    }
    return from - 1;
  }
  // Where a held pass's flush interval began: a pass spans it, up to its end.
  function passStart(run, k) { return run.held.end[k] - Math.max(run.held.values[0][k], 0); }
  function heldIndex(run, pass) {
    const k = lowerBound(run.held.pass, pass);
    return k < run.held.pass.length && run.held.pass[k] === pass ? k : -1;
  }
  function columnOfPass(run, pass) {
    return Math.min(Math.floor(pass / run.column), run.levels[0].count - 1);
  }

  // ---- Numbers for people.
  const ms = (us) => (Math.abs(us) >= 1e7 ? `${(us / 1e6).toFixed(2)} s` : `${(us / 1000).toFixed(Math.abs(us) >= 1e5 ? 1 : 2)} ms`);
  // A tick's value in ms, with as many decimals as its step needs.
  const msTick = (us, step) => (us / 1000).toFixed(Math.min(3, Math.max(0, Math.ceil(-Math.log10(step / 1000) - 1e-9))));
  const usText = (us) => `${us.toLocaleString('en-US')} us`;
  function clock(us, step = 1e6) {
    const negative = us < 0;
    let t = Math.abs(us);
    const digits = step >= 1e6 ? 0 : step >= 1e5 ? 1 : step >= 1e4 ? 2 : step >= 1e3 ? 3 : 6;
    const h = Math.floor(t / 3.6e9); t -= h * 3.6e9;
    const m = Math.floor(t / 6e7); t -= m * 6e7;
    const s = t / 1e6;
    let sText = s.toFixed(digits);
    if (s < 10) sText = `0${sText}`;
    const text = h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sText}` : `${m}:${sText}`;
    return negative ? `-${text}` : text;
  }
  function niceStep(span, most) {
    const raw = span / Math.max(most, 1);
    const power = 10 ** Math.floor(Math.log10(raw));
    for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
    return 10 * power;
  }
  const clockSteps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5,
    5e5, 1e6, 2e6, 5e6, 1e7, 1.5e7, 3e7, 6e7, 1.2e8, 3e8, 6e8, 9e8, 1.8e9, 3.6e9, 7.2e9, 1.08e10,
    2.16e10, 4.32e10, 8.64e10];
  function clockStep(span, most) {
    for (const step of clockSteps) if (span / step <= most) return step;
    return 8.64e10 * Math.ceil(span / most / 8.64e10);
  }
  // "90s", "5min", "2h", "250ms", or h:mm:ss: microseconds, or NaN.
  function parseTime(text) {
    const t = text.trim();
    const unit = /^([0-9.]+)\s*(ms|s|min|h)$/.exec(t);
    // To the nearest microsecond, which a pass's end is a whole number of.
    if (unit) return Math.round(Number(unit[1]) * { ms: 1e3, s: 1e6, min: 6e7, h: 3.6e9 }[unit[2]]);
    const parts = t.split(':').map(Number);
    if (parts.length < 1 || parts.length > 3 || parts.some((p) => !Number.isFinite(p))) return NaN;
    return Math.round(parts.reduce((total, p) => total * 60 + p, 0) * 1e6);
  }

  // ---- The header, from the summary's own JSON.
  const element = (tag, text, className) => {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (className) e.className = className;
    return e;
  };
  function fixed(value, places) { return value === null ? '–' : value.toFixed(places); }
  function header() {
    const documents = compare ? [data.summary.before, data.summary.after] : [data.summary];
    const names = documents.map((d) => d.inputs.map((i) => i.name).join(', '));
    document.body.append(element('h1', `vblank-summary ${data.version}: ${names.join(' against ')}`));
    const grid = element('div'); grid.id = 'header';
    const row = (key, cells, classes = []) => {
      grid.append(element('div', key, 'key'));
      cells.forEach((c, i) => grid.append(element('div', c, classes[i])));
      if (cells.length < 2) grid.append(element('div', ''));
    };
    if (compare) row('', ['A (before)', 'B (after)']);
    row('inputs', names);
    row('runs', documents.map((d) => String(d.inputs.reduce((total, i) => total + i.runs, 0))));
    row('duration', documents.map((d) => `${d.duration_s.toFixed(1)} s`));
    row('refresh rate', documents.map((d) => (d.refresh_varies
      ? `varies, ${d.refresh_range_hz[0].toFixed(2)} to ${d.refresh_range_hz[1].toFixed(2)} Hz`
      : d.refresh_hz === null ? 'unknown' : `${d.refresh_hz.toFixed(2)} Hz`)));
    row('frame rate', documents.map((d) => `${fixed(d.fps.average, 2)} fps, 1 % low ${fixed(d.fps.low_1pct, 2)}, 0.1 % low ${fixed(d.fps.low_0_1pct, 2)}`));
    row('passes', documents.map((d) => String(d.figures.flush_interval_us.count)));
    row('not report lines', documents.map((d) => String(d.inputs.reduce((total, i) => total + i.bad_lines, 0))));
    const heldUp = documents.some((d) => d.figures.flush_interval_us.held_up_passes > 0);
    for (const name of ['late', 'skipped', 'repeated', 'backwards', ...(heldUp ? ['held_up'] : [])]) {
      row(name === 'held_up' ? 'late because the report was held up' : name, documents.map((d) => {
        const event = d.events[name];
        if (event.count === null) return `cannot be judged: ${event.unjudged}`;
        const from = event.threshold_us !== undefined ? ` (from ${ms(event.threshold_us)})` : '';
        return `${event.count}${from}`;
      }));
    }
    const last = documents[documents.length - 1];
    const verdicts = last.limits.exceeded.map((l) => (l.value === null
      ? `--${l.limit} cannot be judged: ${l.unjudged}` : `--${l.limit}: ${l.value}, at most ${l.allowed}`));
    row('limits', [last.limits.passed ? 'passed' : `failed: ${verdicts.join('; ')}`],
      [last.limits.passed ? 'passed' : 'failed']);
    document.body.append(grid);
  }

  // ---- The range shown, and what it holds of each run.
  const whole = { t0: 0, t1: Math.max(1, ...runs.map((r) => r.elapsed)) };
  const view = { t0: whole.t0, t1: whole.t1 };
  const leastSpan = 1000;
  let selected = null; // {run, pass}

  // The held passes whose ends are in the range, as indices into `run.held`, and whether the
  // range is all held (no pass of it left out).
  function heldIn(run, t0, t1) {
    const h = run.held;
    const a = lowerBound(h.end, t0);
    const b = upperBound(h.end, t1);
    if (run.allHeld) return { a, b, all: true };
    for (const range of h.ranges) {
      const end = range.count > 0 ? h.end[range.at + range.count - 1] : range.start;
      if (range.start <= t0 && end >= t1) return { a, b, all: true };
    }
    return { a, b, all: false };
  }

  // The columns of a run to draw over `width` pixels: its passes themselves, pixel columns made of
  // them, or the finest columns given whose count in the range fits the width.
  const scratch = { values: new Float64Array(1024) };
  function sortedCopy(values, a, b) {
    if (scratch.values.length < b - a) scratch.values = new Float64Array(2 * (b - a));
    const part = scratch.values.subarray(0, b - a);
    part.set(values.subarray(a, b));
    part.sort();
    return part;
  }
  const rankOf = (n, permille) => Math.max(1, Math.floor((n * permille + 999) / 1000));
  function passesEvents(run, k) {
    const [late, skipped] = run.thresholds;
    const flush = run.held.values[0][k];
    const vsync = run.held.values[1][k];
    const heldUp = run.heldUp.has(run.held.pass[k]);
    return [late !== null && flush >= late && !heldUp, skipped !== null && vsync >= skipped && !heldUp,
      vsync === 0];
  }

  function layout(run, width) {
    const span = view.t1 - view.t0;
    const x = (t) => ((t - view.t0) / span) * width;
    const held = heldIn(run, view.t0, view.t1);
    const inView = held.b - held.a;
    if (held.all && inView <= width / 3) {
      const a = Math.max(held.a - 1, 0);
      const b = Math.min(held.b + 1, run.held.end.length);
      return { kind: 'passes', a, b, x };
    }
    const columns = [];
    if (held.all && inView <= run.column * width) {
      // Pixel columns of the passes ending in each.
      const h = run.held;
      for (let k = held.a; k < held.b;) {
        const px = Math.floor(x(h.end[k]));
        let e = k + 1;
        while (e < held.b && Math.floor(x(h.end[e])) === px) e++;
        const stats = new Float64Array(statsPerColumn);
        for (let f = 0; f < 3; f++) {
          const sorted = sortedCopy(h.values[f], k, e);
          const n = e - k;
          stats.set([sorted[0], sorted[rankOf(n, 10) - 1], sorted[rankOf(n, 500) - 1],
            sorted[rankOf(n, 990) - 1], sorted[n - 1]], f * 5);
        }
        const events = [0, 0, 0];
        const firsts = [-1, -1, -1];
        for (let i = k; i < e; i++) {
          passesEvents(run, i).forEach((happened, ev) => {
            if (happened && events[ev]++ === 0) firsts[ev] = h.pass[i];
          });
        }
        columns.push({
          x0: Math.min(x(passStart(run, k)), px), x1: px + 1, stats, events, firsts,
          first: h.pass[k], count: e - k,
        });
        k = e;
      }
      return { kind: 'columns', columns, x, resolution: 'pixel' };
    }
    const cs = run.columnStart;
    const count0 = run.levels[0].count;
    const j0 = Math.max(upperBound(cs, view.t0) - 1, 0);
    const j1 = Math.min(lowerBound(cs, view.t1) + 1, count0);
    let level = 0;
    while (level + 1 < run.levels.length && (j1 - j0) / run.levels[level].span > width) level++;
    const L = run.levels[level];
    for (let j = Math.floor(j0 / L.span); j < Math.min(Math.ceil(j1 / L.span), L.count); j++) {
      const t0 = cs[j * L.span];
      const t1 = cs[Math.min((j + 1) * L.span, count0)];
      columns.push({
        x0: x(t0), x1: Math.max(x(t1), x(t0) + 1),
        stats: L.stats.subarray(j * statsPerColumn, (j + 1) * statsPerColumn),
        events: L.events.subarray(j * 3, j * 3 + 3), firsts: L.firsts.subarray(j * 3, j * 3 + 3),
        first: j * L.size, count: Math.min(L.size, run.passes - j * L.size),
      });
    }
    return { kind: 'columns', columns, x, resolution: L.size };
  }

  // ---- Drawing.
  const tracks = [
    { figure: 0, height: 170, title: 'flush interval, ms' },
    { figure: 1, height: 110, title: 'vsync interval, ms' },
    { figure: 2, height: 90, title: 'adjustment, ms' },
  ];
  const left = 70;
  const rowHeight = 12;
  const gap = 14;
  // A row for each event, and one for the probe's notes, for each run.
  const stripRows = (eventNames.length + 1) * runs.length;
  const chartHeight = tracks.reduce((h, t) => h + t.height + gap, 0) + stripRows * rowHeight + 46;
  let width = 800;

  function setUpCanvas(canvas, cssWidth, cssHeight) {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssHeight}px`;
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, cssWidth, cssHeight);
    g.font = '11px system-ui, sans-serif';
    return g;
  }

  function rangeOf(layouts, figure) {
    let lo = Infinity; let hi = -Infinity;
    layouts.forEach(({ run, lay }) => {
      if (lay.kind === 'passes') {
        for (let k = lay.a; k < lay.b; k++) {
          lo = Math.min(lo, run.held.values[figure][k]);
          hi = Math.max(hi, run.held.values[figure][k]);
        }
      } else {
        for (const c of lay.columns) {
          lo = Math.min(lo, c.stats[figure * 5 + 1]);
          hi = Math.max(hi, c.stats[figure * 5 + 3]);
        }
      }
      const threshold = figure < 2 ? run.thresholds[figure] : null;
      if (threshold !== null && hi >= threshold * 0.8) hi = Math.max(hi, threshold);
    });
    if (!Number.isFinite(lo)) return [0, 1];
    const pad = Math.max((hi - lo) * 0.08, Math.abs(hi) * 0.02, 1);
    return [lo - pad, hi + pad];
  }

  function drawTrack(g, top, track, layouts) {
    const [lo, hi] = rangeOf(layouts, track.figure);
    const h = track.height;
    const y = (v) => top + h - ((Math.min(Math.max(v, lo), hi) - lo) / (hi - lo)) * h;
    g.fillStyle = '#fafafa'; g.fillRect(left, top, width, h);
    g.strokeStyle = '#ddd'; g.fillStyle = '#555'; g.textAlign = 'right'; g.textBaseline = 'middle';
    const step = niceStep(hi - lo, h / 28);
    for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) {
      g.beginPath(); g.moveTo(left, y(v)); g.lineTo(left + width, y(v)); g.stroke();
      g.fillText(msTick(v, step), left - 4, y(v));
    }
    g.save();
    g.beginPath(); g.rect(left, top, width, h); g.clip();
    for (const { run, lay } of layouts) {
      const [fill, line] = colourOf(run, track.figure);
      if (lay.kind === 'passes') {
        const hd = run.held;
        g.strokeStyle = line; g.lineWidth = 1.5; g.beginPath();
        for (let k = lay.a; k < lay.b; k++) {
          const x1 = left + lay.x(hd.end[k]);
          const x0 = left + lay.x(passStart(run, k));
          const yv = y(hd.values[track.figure][k]);
          if (k === lay.a) g.moveTo(x0, yv); else g.lineTo(x0, yv);
          g.lineTo(x1, yv);
        }
        g.stroke();
        for (let k = lay.a; k < lay.b; k++) {
          const x1 = left + lay.x(hd.end[k]);
          const x0 = left + lay.x(passStart(run, k));
          const events = passesEvents(run, k);
          g.fillStyle = events[0] ? eventColours[0] : events[1] ? eventColours[1] : events[2] ? eventColours[2] : line;
          if (x1 - x0 >= 6 || events.some(Boolean)) {
            g.beginPath(); g.arc((x0 + x1) / 2, y(hd.values[track.figure][k]), 2.5, 0, 7); g.fill();
          }
          if (selected && selected.run === run && hd.pass[k] === selected.pass) {
            g.strokeStyle = '#000'; g.lineWidth = 1; g.setLineDash([3, 3]);
            g.beginPath(); g.moveTo((x0 + x1) / 2, top); g.lineTo((x0 + x1) / 2, top + h); g.stroke();
            g.setLineDash([]);
          }
        }
      } else {
        const s = track.figure * 5;
        g.globalAlpha = 0.18; g.fillStyle = fill;
        for (const c of lay.columns) g.fillRect(left + c.x0, y(c.stats[s + 4]), c.x1 - c.x0, y(c.stats[s]) - y(c.stats[s + 4]));
        g.globalAlpha = 0.45;
        for (const c of lay.columns) g.fillRect(left + c.x0, y(c.stats[s + 3]), c.x1 - c.x0, y(c.stats[s + 1]) - y(c.stats[s + 3]));
        g.globalAlpha = 1; g.strokeStyle = line; g.lineWidth = 1.2; g.beginPath();
        lay.columns.forEach((c, i) => {
          if (i === 0) g.moveTo(left + c.x0, y(c.stats[s + 2])); else g.lineTo(left + c.x0, y(c.stats[s + 2]));
          g.lineTo(left + c.x1, y(c.stats[s + 2]));
        });
        g.stroke();
        // What the range leaves above its top is marked there.
        g.fillStyle = eventColours[0];
        for (const c of lay.columns) {
          if (c.stats[s + 4] > hi) {
            const cx = left + (c.x0 + c.x1) / 2;
            g.beginPath(); g.moveTo(cx - 4, top + 7); g.lineTo(cx, top); g.lineTo(cx + 4, top + 7); g.fill();
          }
        }
      }
      const threshold = track.figure < 2 ? run.thresholds[track.figure] : null;
      if (threshold !== null && threshold <= hi) {
        g.strokeStyle = eventColours[track.figure]; g.setLineDash([5, 4]); g.lineWidth = 1;
        g.beginPath(); g.moveTo(left, y(threshold)); g.lineTo(left + width, y(threshold)); g.stroke();
        g.setLineDash([]);
        g.textAlign = 'left'; g.textBaseline = 'bottom'; g.fillStyle = eventColours[track.figure];
        g.fillText(`${eventNames[track.figure]} from ${ms(threshold)}`, left + 4, y(threshold) - 1);
      } else if (threshold !== null) {
        g.textAlign = 'right'; g.textBaseline = 'top'; g.fillStyle = eventColours[track.figure];
        g.fillText(`${eventNames[track.figure]} from ${ms(threshold)}, above the range`, left + width - 4, top + 2);
      }
    }
    g.restore();
    g.fillStyle = '#222'; g.textAlign = 'left'; g.textBaseline = 'bottom';
    g.fillText(track.title, left, top - 1);
    return top + h + gap;
  }

  function drawStrip(g, top, layouts) {
    let row = 0;
    g.textAlign = 'right'; g.textBaseline = 'middle';
    for (const { run, lay } of layouts) {
      for (let e = 0; e < 3; e++, row++) {
        const y0 = top + row * rowHeight;
        g.fillStyle = '#f3f3f3'; g.fillRect(left, y0, width, rowHeight - 1);
        g.fillStyle = '#333'; g.font = '10px system-ui, sans-serif';
        g.fillText(compare ? `${'AB'[run.index]} ${eventNames[e]}` : eventNames[e], left - 4, y0 + rowHeight / 2);
        g.fillStyle = eventColours[e];
        if (lay.kind === 'passes') {
          for (let k = lay.a; k < lay.b; k++) {
            if (passesEvents(run, k)[e]) {
              const x1 = lay.x(run.held.end[k]);
              const x0 = lay.x(passStart(run, k));
              g.fillRect(left + x0, y0, Math.max(x1 - x0, 1), rowHeight - 1);
            }
          }
        } else {
          for (const c of lay.columns) {
            if (c.events[e] > 0) {
              const bar = Math.max(1, (c.events[e] / c.count) * (rowHeight - 1));
              g.fillRect(left + c.x0, y0 + rowHeight - 1 - bar, Math.max(c.x1 - c.x0, 1), bar);
            }
          }
        }
      }
      // The probe's notes, each a tick at the start of the pass after it.
      const y0 = top + row * rowHeight;
      g.fillStyle = '#f3f3f3'; g.fillRect(left, y0, width, rowHeight - 1);
      g.fillStyle = '#333';
      g.fillText(compare ? `${'AB'[run.index]} notes` : 'notes', left - 4, y0 + rowHeight / 2);
      const ticks = [];
      for (const note of run.notes) {
        if (note.time >= view.t0 && note.time <= view.t1) {
          ticks.push(left + lay.x(note.time));
          g.fillRect(ticks[ticks.length - 1] - 1.5, y0, 3, rowHeight - 1);
        }
      }
      noteRows.push({ run, y0, ticks });
      row++;
    }
    return top + row * rowHeight;
  }

  function drawTimeAxis(g, top, bottom) {
    g.font = '11px system-ui, sans-serif';
    const span = view.t1 - view.t0;
    const step = clockStep(span, width / 90);
    g.strokeStyle = '#ccc'; g.fillStyle = '#333'; g.textAlign = 'center'; g.textBaseline = 'top';
    for (let t = Math.ceil(view.t0 / step) * step; t <= view.t1; t += step) {
      const px = left + ((t - view.t0) / span) * width;
      g.beginPath(); g.moveTo(px, bottom); g.lineTo(px, bottom + 4); g.stroke();
      g.fillText(clock(t, step), px, bottom + 6);
    }
    g.textAlign = 'right';
    g.fillText('time in the data, h:mm:ss', left + width, bottom + 20);
    // Where runs start.
    let lastLabel = -Infinity;
    for (const run of runs) {
      run.starts.forEach((start, i) => {
        if (start.time < view.t0 || start.time > view.t1 || (i === 0 && start.time === 0)) return;
        const px = left + ((start.time - view.t0) / span) * width;
        g.strokeStyle = '#444'; g.setLineDash([2, 3]);
        g.beginPath(); g.moveTo(px, top); g.lineTo(px, bottom); g.stroke(); g.setLineDash([]);
        if (px - lastLabel > 130) {
          g.fillStyle = '#444'; g.textAlign = 'left'; g.textBaseline = 'top';
          g.fillText(`run ${i + 1}: ${lineName(run, start)}`, px + 3, top);
          lastLabel = px;
        }
      });
    }
  }

  let layouts = [];
  let noteRows = [];
  function drawChart() {
    noteRows = [];
    const g = setUpCanvas(chart, left + width + 10, chartHeight);
    layouts = runs.map((run) => ({ run, lay: layout(run, width) }));
    let top = 16;
    for (const track of tracks) top = drawTrack(g, top, track, layouts);
    const bottom = drawStrip(g, top - gap + 6, layouts);
    drawTimeAxis(g, 16, bottom);
    resolution.textContent = describeResolution(layouts);
  }

  function describeResolution(all) {
    return all.map(({ run, lay }) => {
      const name = compare ? `${'AB'[run.index]}: ` : '';
      const held = run.allHeld ? 'every pass is in this page' : `the page holds the passes within ${data.runs[run.index].near_us / 1e6} s of the ${data.runs[run.index].longest} longest flush intervals, and elsewhere columns of ${run.column} passes`;
      const shown = lay.kind === 'passes' ? 'each pass drawn as itself'
        : lay.resolution === 'pixel' ? 'a column a pixel' : `columns of ${lay.resolution} passes`;
      return `${name}${shown}; ${held}.`;
    }).join(' ');
  }

  function drawOverview() {
    const h = 60;
    const g = setUpCanvas(overview, left + width + 10, h + 4);
    g.fillStyle = '#f6f6f6'; g.fillRect(left, 0, width, h);
    for (const run of runs) {
      const L = run.levels[run.levels.length - 1];
      const cs = run.columnStart;
      const count0 = run.levels[0].count;
      let hi = 0;
      for (let j = 0; j < L.count; j++) hi = Math.max(hi, L.stats[j * statsPerColumn + 3]);
      if (run.thresholds[0] !== null) hi = Math.max(hi, run.thresholds[0]);
      hi *= 1.1;
      const x = (t) => left + ((t - whole.t0) / (whole.t1 - whole.t0)) * width;
      const y = (v) => h - (Math.min(Math.max(v, 0), hi) / hi) * h;
      const [fill, line] = colourOf(run, 0);
      g.fillStyle = fill; g.globalAlpha = 0.35;
      for (let j = 0; j < L.count; j++) {
        const x0 = x(cs[j * L.span]); const x1 = x(cs[Math.min((j + 1) * L.span, count0)]);
        const top = y(L.stats[j * statsPerColumn + 4]);
        g.fillRect(x0, top, Math.max(x1 - x0, 1), Math.max(y(L.stats[j * statsPerColumn]) - top, 1));
      }
      g.globalAlpha = 1; g.strokeStyle = line; g.lineWidth = 1; g.beginPath();
      for (let j = 0; j < L.count; j++) {
        const x0 = x(cs[j * L.span]); const x1 = x(cs[Math.min((j + 1) * L.span, count0)]);
        const p50 = y(L.stats[j * statsPerColumn + 2]);
        if (j === 0) g.moveTo(x0, p50); else g.lineTo(x0, p50);
        g.lineTo(x1, p50);
      }
      g.stroke();
      g.fillStyle = eventColours[0];
      for (let j = 0; j < L.count; j++) {
        if (L.events[j * 3] > 0) {
          const x0 = x(cs[j * L.span]); const x1 = x(cs[Math.min((j + 1) * L.span, count0)]);
          g.fillRect(x0, h - 3, Math.max(x1 - x0, 1), 3);
        }
      }
    }
    const b0 = left + ((view.t0 - whole.t0) / (whole.t1 - whole.t0)) * width;
    const b1 = left + ((view.t1 - whole.t0) / (whole.t1 - whole.t0)) * width;
    g.fillStyle = 'rgba(0, 0, 0, 0.08)'; g.fillRect(b0, 0, Math.max(b1 - b0, 2), h);
    g.strokeStyle = '#000'; g.strokeRect(b0, 0.5, Math.max(b1 - b0, 2), h - 1);
    g.fillStyle = '#333'; g.textAlign = 'right'; g.textBaseline = 'middle';
    g.fillText('whole run', left - 4, h / 2);
  }

  // ---- The range shown: its exceedance curve, histograms and figures.
  function rangeFigures() {
    return runs.map((run) => {
      const held = heldIn(run, view.t0, view.t1);
      if (!held.all) return { run, all: false };
      const n = held.b - held.a;
      const sorted = [0, 1].map((f) => Float64Array.from(run.held.values[f].subarray(held.a, held.b)).sort());
      const events = [0, 0, 0];
      for (let k = held.a; k < held.b; k++) passesEvents(run, k).forEach((e, i) => { events[i] += e ? 1 : 0; });
      return { run, all: true, n, sorted, events };
    });
  }

  function drawExceedance(figures) {
    const w = 420; const h = 220; const l = 56; const b = 34;
    const g = setUpCanvas(exceedance, w, h);
    const usable = figures.filter((f) => f.all && f.n > 0);
    g.fillStyle = '#222'; g.textAlign = 'left'; g.textBaseline = 'top';
    g.fillText('share of passes at or above each flush interval', l, 0);
    if (usable.length === 0) {
      g.fillText('The range holds no pass whose figures the page has.', l, 30);
      return;
    }
    const lo = Math.min(...usable.map((f) => f.sorted[0][0]));
    const hi = Math.max(...usable.map((f) => f.sorted[0][f.n - 1]));
    const fewest = Math.min(...usable.map((f) => 1 / f.n));
    const decades = Math.max(1, Math.ceil(-Math.log10(fewest)));
    // A tail of stalls far past the frame is read on a log scale.
    const logX = lo > 0 && hi / lo > 20;
    const scale = logX ? Math.log10 : (v) => v;
    const span = Math.max(scale(hi) - scale(lo), 1e-9);
    const x = (v) => l + ((scale(Math.max(v, lo)) - scale(lo)) / span) * (w - l - 10);
    const y = (share) => 16 + (-Math.log10(share) / decades) * (h - b - 16);
    g.strokeStyle = '#ddd'; g.fillStyle = '#555'; g.textAlign = 'right'; g.textBaseline = 'middle';
    for (let d = 0; d <= decades; d++) {
      g.beginPath(); g.moveTo(l, y(10 ** -d)); g.lineTo(w - 10, y(10 ** -d)); g.stroke();
      g.fillText(d === 0 ? '100 %' : d <= 2 ? `${10 ** (2 - d)} %` : `1e-${d}`, l - 4, y(10 ** -d));
    }
    g.textAlign = 'center'; g.textBaseline = 'top';
    const ticks = [];
    if (logX) {
      for (let p = 10 ** Math.ceil(Math.log10(lo)); p <= hi; p *= 10) ticks.push(p);
    } else {
      const step = niceStep(hi - lo, 5);
      for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) ticks.push(v);
    }
    for (const v of ticks) g.fillText(msTick(v, logX ? v : niceStep(hi - lo, 5)), x(v), h - b + 4);
    g.fillText(`flush interval, ms${logX ? ', log scale' : ''}`, l + (w - l) / 2, h - 14);
    for (const f of usable) {
      g.strokeStyle = compare ? runColours[f.run.index] : trackColours[0][1]; g.lineWidth = 1.5;
      g.beginPath();
      const values = f.sorted[0];
      let k = 0;
      g.moveTo(x(values[0]), y(1));
      while (k < f.n) {
        const v = values[k];
        let e = k;
        while (e < f.n && values[e] === v) e++;
        const share = (f.n - k) / f.n;
        g.lineTo(x(v), y(share));
        if (e < f.n) g.lineTo(x(values[e]), y(share));
        k = e;
      }
      g.stroke();
    }
  }

  // Bins of a round width over p0.5 to p99.5 of the range, as the summary's own histograms are;
  // what lies outside is counted apart, so a few stalls do not squeeze the rest into one bin.
  function histogram(canvas, figures, figure, title) {
    const w = 420; const h = 220; const l = 56; const b = 34;
    const g = setUpCanvas(canvas, w, h);
    g.fillStyle = '#222'; g.textAlign = 'left'; g.textBaseline = 'top';
    g.fillText(title, l, 0);
    const usable = figures.filter((f) => f.all && f.n > 0);
    canvas.bins = [];
    if (usable.length === 0) return;
    const at = (f, permille) => f.sorted[figure][rankOf(f.n, permille) - 1];
    const lo = Math.min(...usable.map((f) => at(f, 5)));
    const hi = Math.max(...usable.map((f) => at(f, 995)));
    const binWidth = Math.max(1, niceStep(hi - lo + 1, 40));
    const first = Math.floor(lo / binWidth) * binWidth;
    const count = Math.floor((hi - first) / binWidth) + 1;
    const all = usable.map((f) => {
      const counts = new Array(count).fill(0);
      let below = 0; let above = 0;
      for (const v of f.sorted[figure]) {
        const bin = Math.floor((v - first) / binWidth);
        if (bin < 0) below++; else if (bin >= count) above++; else counts[bin]++;
      }
      return { counts, below, above };
    });
    canvas.bins = all.map(({ counts, below, above }) => ({
      below, above, bins: counts.map((c, i) => ({ from: first + i * binWidth, to: first + (i + 1) * binWidth - 1, count: c })),
    }));
    const flat = all.flatMap((a) => a.counts);
    const tallest = Math.max(...flat);
    const shortest = Math.min(...flat.filter((c) => c > 0));
    const log = shortest < tallest / data.log_scale_ratio;
    const scaled = (c) => (c === 0 ? 0 : log ? Math.log10(c) + 0.3 : c);
    const top = scaled(tallest);
    const x = (v) => l + ((v - first) / (count * binWidth)) * (w - l - 10);
    const y = (c) => h - b - (scaled(c) / top) * (h - b - 24);
    all.forEach(({ counts }, r) => {
      g.fillStyle = compare ? runColours[usable[r].run.index] : trackColours[figure][0];
      g.globalAlpha = compare ? 0.55 : 0.9;
      counts.forEach((c, i) => {
        if (c > 0) g.fillRect(x(first + i * binWidth) + 0.5, y(c), Math.max(x(first + (i + 1) * binWidth) - x(first + i * binWidth) - 1, 1), h - b - y(c));
      });
    });
    g.globalAlpha = 1; g.fillStyle = '#555'; g.textAlign = 'center'; g.textBaseline = 'top';
    const step = Math.max(niceStep(count * binWidth, 5), binWidth);
    for (let v = Math.ceil(first / step) * step; v <= first + count * binWidth; v += step) g.fillText(msTick(v, step), x(v), h - b + 4);
    g.fillText(`ms; ${log ? 'passes, log scale' : 'passes'}`, l + (w - l) / 2, h - 14);
    g.textAlign = 'right'; g.textBaseline = 'middle';
    g.fillText(String(tallest), l - 4, y(tallest));
    const outside = all.map(({ below, above }, r) => `${compare ? `${'AB'[usable[r].run.index]}: ` : ''}${below} below, ${above} above`).join('; ');
    g.textAlign = 'right'; g.textBaseline = 'top';
    g.fillText(outside, w - 10, 0);
  }

  function describeRange(figures) {
    const lines = [`Shown: ${clock(view.t0, 1e3)} to ${clock(view.t1, 1e3)}.`];
    for (const f of figures) {
      const name = compare ? `${'AB'[f.run.index]}: ` : '';
      if (!f.all) {
        lines.push(`${name}the range holds passes that the page leaves out: zoom into a neighbourhood of a long flush interval for its passes.`);
        continue;
      }
      if (f.n === 0) { lines.push(`${name}no pass ends in the range.`); continue; }
      const p = (permille) => f.sorted[0][rankOf(f.n, permille) - 1];
      const events = eventNames.map((e, i) => (f.run.thresholds[i] === null && i < 2 ? `${e} cannot be judged` : `${e} ${f.events[i]}`));
      lines.push(`${name}${f.n} passes; flush interval p50 ${usText(p(500))}, p99 ${usText(p(990))}, greatest ${usText(f.sorted[0][f.n - 1])}; ${events.join(', ')}.`);
    }
    range.textContent = lines.join('\n');
  }

  let sidePending = 0;
  function drawSide() {
    cancelAnimationFrame(sidePending);
    sidePending = requestAnimationFrame(() => {
      const begun = performance.now();
      const figures = rangeFigures();
      drawExceedance(figures);
      histogram(flushHistogram, figures, 0, 'flush interval');
      histogram(vsyncHistogram, figures, 1, 'vsync interval');
      describeRange(figures);
      window.vblankPage.sideDrawn = performance.now();
      window.vblankPage.lastSideMs = window.vblankPage.sideDrawn - begun;
    });
  }

  function draw() {
    const begun = performance.now();
    drawChart();
    drawOverview();
    window.vblankPage.lastDrawMs = performance.now() - begun;
    drawSide();
  }

  function setView(t0, t1) {
    let span = Math.max(t1 - t0, leastSpan);
    span = Math.min(span, whole.t1 - whole.t0);
    let start = (t0 + t1) / 2 - span / 2;
    start = Math.min(Math.max(start, whole.t0), whole.t1 - span);
    view.t0 = start; view.t1 = start + span;
    draw();
  }

  // ---- Hover text.
  function describePass(run, k) {
    const h = run.held;
    const pass = h.pass[k];
    const where = lineOf(run, pass);
    const s = startOf(run, pass);
    const runStart = s >= 0 ? run.starts[s].time : 0;
    const events = passesEvents(run, k).map((e, i) => (e ? eventNames[i] : null)).filter(Boolean);
    if (run.heldUp.has(pass)) events.push('after the report was held up');
    return [
      `${compare ? `${'AB'[run.index]}: ` : ''}${run.inputs[where.input]}, line ${where.line}`,
      `run ${s + 1}, at ${clock(h.end[k] - runStart, 1)} in the run`,
      `flush interval ${usText(h.values[0][k])}`,
      `vsync interval ${usText(h.values[1][k])}`,
      `adjustment ${usText(h.values[2][k])}`,
      events.length > 0 ? `events: ${events.join(', ')}` : 'no event',
    ];
  }
  function describeColumn(run, c) {
    const first = lineOf(run, c.first);
    const last = lineOf(run, c.first + c.count - 1);
    const lines = [
      `${compare ? `${'AB'[run.index]}: ` : ''}${c.count} passes, ${lineName(run, first)} to ${lineName(run, last)}`];
    figureNames.forEach((name, f) => {
      const s = c.stats.subarray(f * 5, f * 5 + 5);
      lines.push(`${name}: p50 ${usText(s[2])}, p99 ${usText(s[3])}, least ${usText(s[0])}, greatest ${usText(s[4])}`);
    });
    eventNames.forEach((name, e) => {
      const judged = e === 2 || run.thresholds[e] !== null;
      lines.push(!judged ? `${name}: cannot be judged`
        : c.events[e] > 0 ? `${name}: ${c.events[e]}, the first at ${lineName(run, lineOf(run, c.firsts[e]))}` : `${name}: 0`);
    });
    return lines;
  }
  function hoverText(px) {
    const span = view.t1 - view.t0;
    const t = view.t0 + ((px - left) / width) * span;
    const texts = [];
    for (const { run, lay } of layouts) {
      if (lay.kind === 'passes') {
        const h = run.held;
        const k = lowerBound(h.end, t, lay.a, lay.b);
        if (k < lay.b && passStart(run, k) <= t) texts.push(...describePass(run, k));
      } else {
        const c = lay.columns.find((col) => left + col.x0 <= px && px < left + col.x1 + 0.5);
        if (c) texts.push(...describeColumn(run, c));
      }
    }
    return texts.length > 0 ? [`${clock(t, span < 1e6 ? 1e3 : 1e5)}`, ...texts].join('\n') : '';
  }

  // The notes within a few pixels of the pointer.
  function notesText(run, px) {
    const span = view.t1 - view.t0;
    const near = run.notes.filter((note) => Math.abs(left + ((note.time - view.t0) / span) * width - px) <= 4);
    return near.map((note) => `${lineName(run, note)}: ${note.text}`).join('\n');
  }

  // ---- Moving around.
  function passTime(run, pass) {
    const k = heldIndex(run, pass);
    if (k >= 0) return { end: run.held.end[k], k };
    const j = columnOfPass(run, pass);
    return { end: run.columnStart[j + 1], k: -1, column: j };
  }
  function goToPass(run, pass, why) {
    selected = { run, pass };
    const at = passTime(run, pass);
    if (at.k >= 0) {
      const h = run.held;
      const mid = (passStart(run, at.k) + h.end[at.k]) / 2;
      const a = Math.max(at.k - 30, 0);
      const b = Math.min(at.k + 30, h.end.length - 1);
      const half = Math.max(mid - h.end[a], h.end[b] - mid, leastSpan / 2);
      setView(mid - half, mid + half);
    } else {
      setView(run.columnStart[at.column], run.columnStart[at.column + 1]);
    }
    const where = lineOf(run, pass);
    status.textContent = `${why}${compare ? `${'AB'[run.index]}: ` : ''}${run.inputs[where.input]}, line ${where.line}${at.k >= 0 ? '' : `, in a column of ${run.column} passes: the page does not hold its neighbours`}.`;
  }
  function navigationRun() { return runs[compare ? Number(runChoice.value) : 0]; }

  function findLine(run, input, line) {
    const s = run.segments;
    for (let i = 0; i < s.pass.length; i++) {
      const end = i + 1 < s.pass.length ? s.pass[i + 1] : run.passes;
      if (s.input[i] === input && line >= s.line[i] && line < s.line[i] + (end - s.pass[i])) {
        return s.pass[i] + (line - s.line[i]);
      }
    }
    return -1;
  }
  function jumpToLine() {
    const run = navigationRun();
    const input = Number(inputChoice.value || 0);
    const line = Number(lineField.value);
    const pass = Number.isInteger(line) ? findLine(run, input, line) : -1;
    if (pass < 0) {
      status.textContent = `Line ${lineField.value} of ${run.inputs[input]} is not a pass.`;
      return;
    }
    goToPass(run, pass, 'Line: ');
  }

  function hasEvent(run, k, e) { return passesEvents(run, k)[e]; }
  function findEvent(run, e, from, forward) {
    const L = run.levels[0];
    const judged = e === 2 || run.thresholds[e] !== null;
    if (!judged) return -1;
    if (run.allHeld) {
      const n = run.held.pass.length;
      for (let k = forward ? from + 1 : from - 1; k >= 0 && k < n; k += forward ? 1 : -1) {
        if (hasEvent(run, k, e)) return k;
      }
      return -1;
    }
    // Column by column; within a column the first event is known, the others where held.
    let j = from < 0 ? (forward ? 0 : L.count - 1) : columnOfPass(run, from);
    for (; j >= 0 && j < L.count; j += forward ? 1 : -1) {
      if (L.events[j * 3 + e] === 0) continue;
      const start = j * L.size;
      const end = Math.min(start + L.size, run.passes);
      const candidates = [];
      const first = L.firsts[j * 3 + e];
      candidates.push(first);
      for (let p = start; p < end; p++) {
        const k = heldIndex(run, p);
        if (k >= 0 && hasEvent(run, k, e)) candidates.push(p);
      }
      const found = forward ? candidates.filter((p) => from < 0 || p > from).sort((a, b) => a - b)[0]
        : candidates.filter((p) => from < 0 || p < from).sort((a, b) => b - a)[0];
      if (found !== undefined) return found;
    }
    return -1;
  }
  function stepEvent(e, forward) {
    const run = navigationRun();
    let from;
    if (selected && selected.run === run) {
      from = run.allHeld ? heldIndex(run, selected.pass) : selected.pass;
    } else {
      from = -1;
    }
    const found = findEvent(run, e, from, forward);
    if (found < 0) {
      status.textContent = `No ${forward ? 'later' : 'earlier'} ${eventNames[e]} pass.`;
      return;
    }
    goToPass(run, run.allHeld ? run.held.pass[found] : found, `${eventNames[e]} pass: `);
  }

  function downloadCsv() {
    const lines = [data.csv_header];
    for (const run of runs) {
      const held = heldIn(run, view.t0, view.t1);
      const h = run.held;
      for (let k = held.a; k < held.b; k++) {
        const pass = h.pass[k];
        const s = startOf(run, pass);
        const origins = s >= 0 ? run.starts[s].origins : 0;
        const runStart = s >= 0 ? run.starts[s].time : 0;
        const us = h.end[k] - runStart;
        lines.push(`${pass + 1 + origins},${h.values[2][k]},${h.values[0][k]},${h.values[1][k]},${s + 1},${Math.floor(us / 1e6)}.${String(us % 1e6).padStart(6, '0')}\n`);
      }
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob(lines, { type: 'text/csv' }));
    link.download = 'passes.csv';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  // ---- The page.
  header();
  const controls = element('div'); controls.id = 'controls';
  const button = (text, title, action) => {
    const b = element('button', text); b.title = title; b.addEventListener('click', action); return b;
  };
  const group = (...children) => { const g = element('span', undefined, 'group'); g.append(...children); return g; };
  const fromField = element('input'); fromField.placeholder = 'from, 2s'; fromField.id = 'from';
  const toField = element('input'); toField.placeholder = 'to, 5s'; toField.id = 'to';
  const lineField = element('input'); lineField.placeholder = 'line'; lineField.id = 'line';
  const inputChoice = element('select'); inputChoice.id = 'input';
  const runChoice = element('select'); runChoice.id = 'run';
  runs.forEach((run) => runChoice.append(new Option(compare ? `${'AB'[run.index]}: ${run.name}` : run.name, String(run.index))));
  const fillInputs = () => {
    inputChoice.replaceChildren(...navigationRun().inputs.map((name, i) => new Option(name, String(i))));
  };
  fillInputs();
  runChoice.addEventListener('change', fillInputs);
  const showRange = () => {
    const t0 = parseTime(fromField.value || '0s');
    const t1 = toField.value ? parseTime(toField.value) : whole.t1;
    if (Number.isNaN(t0) || Number.isNaN(t1) || t1 <= t0) {
      status.textContent = 'From and to are durations, such as 90s, 5min, 250ms or 1:30, to after from.';
      return;
    }
    view.t0 = Math.max(t0, whole.t0); view.t1 = Math.min(t1, whole.t1);
    draw();
  };
  controls.append(
    button('Whole run', 'Zoom out to the whole run (Escape)', () => setView(whole.t0, whole.t1)),
    group(fromField, toField, button('Show', 'Show this range of the data', showRange)),
    group(...(compare ? [runChoice] : []), ...(runs[0].inputs.length > 1 || compare ? [inputChoice] : []), lineField, button('Go', 'Go to this line', jumpToLine)),
    ...eventNames.map((name, e) => group(
      button(`◀ ${name}`, `The ${name} pass before`, () => stepEvent(e, false)),
      button(`${name} ▶`, `The next ${name} pass`, () => stepEvent(e, true)))),
    button('CSV', 'Download the passes of the range shown as CSV', downloadCsv));
  if (compare) {
    const legend = element('span');
    runs.forEach((run) => {
      const swatch = element('span', undefined, 'swatch'); swatch.style.background = runColours[run.index];
      legend.append(swatch, `${'AB'[run.index]}: ${run.name}  `);
    });
    controls.append(legend);
  }
  const status = element('div'); status.id = 'status';
  const resolution = element('div'); resolution.id = 'resolution';
  const chart = element('canvas'); chart.id = 'chart';
  const overview = element('canvas'); overview.id = 'overview';
  const side = element('div'); side.id = 'side';
  const exceedance = element('canvas'); exceedance.id = 'exceedance';
  const flushHistogram = element('canvas'); flushHistogram.id = 'flush-histogram';
  const vsyncHistogram = element('canvas'); vsyncHistogram.id = 'vsync-histogram';
  side.append(exceedance, flushHistogram, vsyncHistogram);
  const range = element('div'); range.id = 'range'; range.style.whiteSpace = 'pre-wrap';
  const tip = element('div'); tip.id = 'tip';
  document.body.append(controls, status, chart, overview, resolution, side, range, tip);

  window.vblankPage = {
    lastDrawMs: 0, sideDrawn: 0, view, setView, bins: () => [flushHistogram.bins, vsyncHistogram.bins],
    // Where the notes' rows are in the chart, and their ticks in view.
    noteRows: () => noteRows.map(({ y0, ticks }) => ({ y: y0 + rowHeight / 2, ticks })),
  };

  // Drag to pan, the wheel to zoom about the pointer.
  let drag = null;
  chart.addEventListener('mousedown', (event) => {
    drag = { x: event.clientX, t0: view.t0, t1: view.t1 };
    chart.classList.add('panning');
  });
  window.addEventListener('mouseup', () => { drag = null; chart.classList.remove('panning'); brush = null; });
  chart.addEventListener('mousemove', (event) => {
    const box = chart.getBoundingClientRect();
    const px = event.clientX - box.left;
    if (drag) {
      const dt = ((event.clientX - drag.x) / width) * (drag.t1 - drag.t0);
      setView(drag.t0 - dt, drag.t1 - dt);
    }
    const py = event.clientY - box.top;
    const noteRow = noteRows.find((r) => py >= r.y0 && py < r.y0 + rowHeight);
    const text = px < left || px > left + width ? '' : noteRow ? notesText(noteRow.run, px) : hoverText(px);
    tip.textContent = text;
    tip.style.display = text ? 'block' : 'none';
    tip.style.left = `${Math.min(event.clientX + 14, window.innerWidth - tip.offsetWidth - 4)}px`;
    tip.style.top = `${event.clientY + 14}px`;
  });
  chart.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
  chart.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = chart.getBoundingClientRect();
    const at = view.t0 + ((event.clientX - box.left - left) / width) * (view.t1 - view.t0);
    const factor = event.deltaY > 0 ? 1.25 : 0.8;
    setView(at - (at - view.t0) * factor, at + (view.t1 - at) * factor);
  }, { passive: false });
  // The overview: drag to choose a range, or drag the range to move it.
  let brush = null;
  const overviewTime = (event) => {
    const box = overview.getBoundingClientRect();
    return whole.t0 + ((event.clientX - box.left - left) / width) * (whole.t1 - whole.t0);
  };
  overview.addEventListener('mousedown', (event) => {
    const t = overviewTime(event);
    brush = t >= view.t0 && t <= view.t1 ? { move: true, from: t, t0: view.t0, t1: view.t1 } : { move: false, from: t };
  });
  overview.addEventListener('mousemove', (event) => {
    if (!brush) return;
    const t = overviewTime(event);
    if (brush.move) setView(brush.t0 + t - brush.from, brush.t1 + t - brush.from);
    else if (Math.abs(t - brush.from) > 0) setView(Math.min(t, brush.from), Math.max(t, brush.from));
  });
  window.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement) {
      if (event.key === 'Enter') (event.target === lineField ? jumpToLine : showRange)();
      return;
    }
    const span = view.t1 - view.t0;
    const centre = (view.t0 + view.t1) / 2;
    const moves = {
      Escape: () => setView(whole.t0, whole.t1),
      '+': () => setView(centre - span / 4, centre + span / 4),
      '-': () => setView(centre - span, centre + span),
      ArrowLeft: () => setView(view.t0 - span / 4, view.t1 - span / 4),
      ArrowRight: () => setView(view.t0 + span / 4, view.t1 + span / 4),
    };
    if (moves[event.key]) { event.preventDefault(); moves[event.key](); }
  });
  const fit = () => {
    width = Math.max(400, Math.min(window.innerWidth - left - 60, 1600));
    draw();
  };
  window.addEventListener('resize', fit);
  fit();
  // Since the page began to load, and since its script began.
  window.vblankPage.drawnAt = performance.now();
  window.vblankPage.openedMs = window.vblankPage.drawnAt - started;
})();
