'use strict';
// Reading the page's data, as analysis/rendering/page_data.cpp writes it: base64 blobs of
// varints of seven bits a byte, the lowest first, and figures as zigzagged changes from the one
// before, taken modulo 2^64, each exact (a Number, or a BigInt past 2^53).
const { settled, plus, exactArray } = require('./exact.js');

// The most bytes of a varint (7 bits each, 49 in all) whose value a double always holds.
const exactBytes = 7;

function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function varintReader(base64) {
  const bytes = bytesOf(base64);
  let at = 0;
  const reader = {
    more: () => at < bytes.length,
    nextUnsigned() {
      const first = at;
      let value = 0;
      let scale = 1;
      let byte;
      do {
        byte = bytes[at++];
        value += (byte & 127) * scale;
        scale *= 128;
      } while (byte & 128);
      if (at - first <= exactBytes) return value;
      let big = 0n;
      for (let i = at - 1; i >= first; i--) big = (big << 7n) | BigInt(bytes[i] & 127);
      return settled(BigInt.asUintN(64, big));
    },
    nextSigned() {
      const zigzagged = reader.nextUnsigned();
      if (typeof zigzagged === 'number') return zigzagged % 2 === 0 ? zigzagged / 2 : -(zigzagged + 1) / 2;
      return settled((zigzagged >> 1n) ^ -(zigzagged & 1n));
    },
  };
  return reader;
}

const statsPerColumn = 15; // flush, vsync, adjustment: least, p1, p50, p99, greatest
const eventNames = ['late', 'skipped', 'repeated'];
const figureNames = ['flush interval', 'vsync interval', 'adjustment'];

// A run (one of two with --compare) of the page's data, `raw` as the summary wrote it.
function decodeRun(raw, index) {
  const run = {
    index, name: raw.name, inputs: raw.inputs, passes: raw.passes, allHeld: raw.all_held,
    thresholds: [raw.late_us, raw.skipped_us], column: raw.column,
  };
  // Each run's start, with how many runs' first lines (report lines that are no pass) came up
  // to it, which the CSV's pass numbers count.
  run.starts = [];
  for (let reader = varintReader(raw.runs), origins = 0; reader.more();) {
    const start = {
      pass: reader.nextUnsigned(), kind: reader.nextUnsigned(), input: reader.nextUnsigned(),
      line: reader.nextUnsigned(), adjustment: reader.nextSigned(), exactTime: reader.nextUnsigned(),
    };
    start.time = Number(start.exactTime);
    origins += start.kind === 1 ? 1 : 0;
    run.starts.push({ ...start, origins });
  }
  // Past the page's budget of runs, the later ones are not marked and the lines of their passes
  // not held: `unmarked` is how many there are and where the first starts.
  run.unmarked = raw.unmarked_runs === undefined ? null : {
    count: raw.unmarked_runs, pass: raw.unmarked_from.pass, input: raw.unmarked_from.input,
    line: raw.unmarked_from.line, time: raw.unmarked_from.time_us,
  };
  // The passes whose lines the segments give: all, or those before the first run not marked.
  run.linesHeld = run.unmarked ? run.unmarked.pass : raw.passes;
  run.segments = { pass: [], input: [], line: [] };
  for (let reader = varintReader(raw.lines), pass = 0; reader.more();) {
    pass += reader.nextUnsigned();
    run.segments.pass.push(pass);
    run.segments.input.push(reader.nextUnsigned());
    run.segments.line.push(reader.nextUnsigned());
  }
  const heldCount = raw.held_passes;
  // Each figure and end as a double, to draw by, and exact (`exact[figure].at(heldAt)`).
  const exact = [exactArray(heldCount), exactArray(heldCount), exactArray(heldCount)];
  const exactEnd = exactArray(heldCount);
  const held = {
    pass: new Float64Array(heldCount), end: exactEnd.near, values: exact.map((figure) => figure.near),
    exact, exactEnd, ranges: [],
  };
  const figures = varintReader(raw.figures);
  let heldAt = 0;
  for (let reader = varintReader(raw.ranges), lastEnd = 0; reader.more();) {
    const first = lastEnd + reader.nextUnsigned();
    let time = reader.nextUnsigned();
    const count = reader.nextUnsigned();
    held.ranges.push({ first, at: heldAt, count, start: Number(time) });
    let flush = 0; let vsync = 0; let adjustment = 0;
    for (let i = 0; i < count; i++, heldAt++) {
      flush = plus(flush, figures.nextSigned());
      vsync = plus(vsync, figures.nextSigned());
      adjustment = plus(adjustment, figures.nextSigned());
      if (flush > 0) time = plus(time, flush, false);
      held.pass[heldAt] = first + i;
      exactEnd.set(heldAt, time);
      exact[0].set(heldAt, flush);
      exact[1].set(heldAt, vsync);
      exact[2].set(heldAt, adjustment);
    }
    lastEnd = first + count;
  }
  run.held = held;
  // The passes right after the report was held up, and the events each still counts as once its
  // note's wait is set apart (1 late, 2 skipped), which the summary judged.
  run.heldUp = new Map();
  for (let reader = varintReader(raw.held_up), events = varintReader(raw.held_up_events), pass = 0;
    reader.more();) {
    pass += reader.nextUnsigned();
    run.heldUp.set(pass, events.nextUnsigned());
  }
  // Judged stretch by stretch, where the refresh varies in some: no one threshold tells which
  // passes count, so the summary names each pass of an event (1 late, 2 skipped), and the times
  // the stretches whose refresh varies take.
  run.byStretch = raw.by_stretch === true;
  run.judged = [raw.late_judged === true, raw.skipped_judged === true];
  run.marked = new Map();
  run.varying = [];
  // Where it varies, what each held pass would be late from against the passes before it.
  run.localLateFrom = new Map();
  if (run.byStretch) {
    for (let reader = varintReader(raw.marked), events = varintReader(raw.marked_events), pass = 0;
      reader.more();) {
      pass += reader.nextUnsigned();
      run.marked.set(pass, events.nextUnsigned());
    }
    for (const reader = varintReader(raw.varying); reader.more();) {
      run.varying.push([Number(reader.nextUnsigned()), Number(reader.nextUnsigned())]);
    }
    for (let reader = varintReader(raw.local_late_from), pass = 0; reader.more();) {
      pass += reader.nextUnsigned();
      run.localLateFrom.set(pass, reader.nextSigned());
    }
  }
  const durations = [];
  for (const reader = varintReader(raw.durations); reader.more();) durations.push(reader.nextUnsigned());
  // The columns' starts as doubles, rounded from their exact sums as the passes' ends are, so
  // that a pass's end is never past its column's.
  run.columnStart = new Float64Array(durations.length + 1);
  let columnEnd = 0;
  durations.forEach((duration, column) => {
    columnEnd = plus(columnEnd, duration, false);
    run.columnStart[column + 1] = Number(columnEnd);
  });
  run.elapsed = run.columnStart[durations.length];
  run.levels = [];
  const reader = varintReader(raw.columns);
  for (let level = 0; level < raw.levels; level++) {
    const count = reader.nextUnsigned();
    const size = raw.column * 2 ** level;
    const exactStats = exactArray(count * statsPerColumn);
    const stats = exactStats.near;
    const events = new Float64Array(count * 3);
    const firsts = new Float64Array(count * 3).fill(-1);
    const last = new Array(statsPerColumn).fill(0);
    for (let column = 0; column < count; column++) {
      for (let stat = 0; stat < statsPerColumn; stat++) {
        last[stat] = plus(last[stat], reader.nextSigned());
        exactStats.set(column * statsPerColumn + stat, last[stat]);
      }
      for (let event = 0; event < 3; event++) events[column * 3 + event] = reader.nextUnsigned();
      for (let event = 0; event < 3; event++) {
        if (events[column * 3 + event] > 0) {
          firsts[column * 3 + event] = column * size + reader.nextUnsigned();
        }
      }
    }
    run.levels.push({ size, count, stats, exactStats, events, firsts, span: 2 ** level });
  }
  return run;
}

module.exports = { varintReader, statsPerColumn, eventNames, figureNames, decodeRun };
