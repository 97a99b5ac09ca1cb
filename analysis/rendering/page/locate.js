'use strict';
// Where things are in a decoded run: the lines, runs, times and events of passes, and the
// passes of a line or a time.
const { elapsedSince, secondsText } = require('./exact.js');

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

// Whether the page holds where a line is: every line, or those before the first run not marked.
function lineHeld(run, where) {
  const from = run.unmarked;
  return !from || where.input < from.input || (where.input === from.input && where.line < from.line);
}
// Whether a pass is in a run that the page marks.
function inMarkedRun(run, pass) { return !run.unmarked || pass < run.unmarked.pass; }
// A pass's line, or null where the page does not hold it.
function lineOf(run, pass) {
  if (pass >= run.linesHeld) return null;
  const segments = run.segments;
  const segment = upperBound(segments.pass, pass) - 1;
  return { input: segments.input[segment], line: segments.line[segment] + (pass - segments.pass[segment]) };
}
// The pass after a line that is not one (a note): the first whose line comes after it.
function passAfter(run, where) {
  const segments = run.segments;
  let from = 0; let to = segments.pass.length;
  while (from < to) {
    const mid = (from + to) >>> 1;
    if (segments.input[mid] < where.input
      || (segments.input[mid] === where.input && segments.line[mid] <= where.line)) from = mid + 1;
    else to = mid;
  }
  if (from === 0) return 0;
  const segment = from - 1;
  const end = segment + 1 < segments.pass.length ? segments.pass[segment + 1] : run.linesHeld;
  return Math.min(segments.pass[segment] + (where.line - segments.line[segment]), end);
}
// The pass of a line, or -1 where the line is no pass.
function passOfLine(run, input, line) {
  const segments = run.segments;
  for (let i = 0; i < segments.pass.length; i++) {
    const end = i + 1 < segments.pass.length ? segments.pass[i + 1] : run.linesHeld;
    if (segments.input[i] === input && line >= segments.line[i]
      && line < segments.line[i] + (end - segments.pass[i])) {
      return segments.pass[i] + (line - segments.line[i]);
    }
  }
  return -1;
}
function lineName(run, where) {
  if (where === null) return 'a line the page does not hold';
  return run.inputs.length > 1 ? `${run.inputs[where.input]}:${where.line}` : `line ${where.line}`;
}
// The run a pass is in: its index among the starts, or -1 before the first.
function runStartOf(run, pass) {
  let from = 0; let to = run.starts.length;
  while (from < to) {
    const mid = (from + to) >>> 1;
    if (run.starts[mid].pass <= pass) from = mid + 1; else to = mid;
  }
  return from - 1;
}

// How many passes either side a pass or an episode gone to is shown with, where they are held.
const neighbourPasses = 30;

// Where a held pass's flush interval began: a pass spans it, up to its end.
function passStart(run, heldAt) { return run.held.end[heldAt] - Math.max(run.held.values[0][heldAt], 0); }
// A pass's index into `run.held`, or -1 where the page does not hold it.
function heldIndex(run, pass) {
  const heldAt = lowerBound(run.held.pass, pass);
  return heldAt < run.held.pass.length && run.held.pass[heldAt] === pass ? heldAt : -1;
}
function columnOfPass(run, pass) {
  return Math.min(Math.floor(pass / run.column), run.levels[0].count - 1);
}
// When a pass ended: its own end where held, else its finest column's.
function passTime(run, pass) {
  const heldAt = heldIndex(run, pass);
  if (heldAt >= 0) return { end: run.held.end[heldAt], heldAt };
  const column = columnOfPass(run, pass);
  return { end: run.columnStart[column + 1], heldAt: -1, column };
}
// Where a note is drawn: at the start of the pass after it; null where the page does not hold
// where its line is.
function noteTime(run, where) {
  if (!lineHeld(run, where)) return null;
  const pass = passAfter(run, where);
  if (pass >= run.passes) return run.elapsed;
  const heldAt = heldIndex(run, pass);
  if (heldAt >= 0) return passStart(run, heldAt);
  return run.columnStart[columnOfPass(run, pass)];
}

// The held passes whose ends are in the range, as indices into `run.held` (`from` up to
// `to`), and whether the range is all held (no pass of it left out).
function heldIn(run, t0, t1) {
  const held = run.held;
  const from = lowerBound(held.end, t0);
  const to = upperBound(held.end, t1);
  if (run.allHeld) return { from, to, all: true };
  for (const range of held.ranges) {
    const end = range.count > 0 ? held.end[range.at + range.count - 1] : range.start;
    if (range.start <= t0 && end >= t1) return { from, to, all: true };
  }
  return { from, to, all: false };
}

// The held passes wholly within the range, as --from and --to take a part: those of `heldIn`
// but a first one that began before it.
function heldWithin(run, t0, t1) {
  const held = heldIn(run, t0, t1);
  // Only the first pass that ends in the range can have begun before it; a run's first pass
  // begins at 0.
  if (t0 > 0 && held.from < held.to && passStart(run, held.from) < t0) held.from += 1;
  return held;
}

// Whether a held pass is late, skipped and repeated.
function passEvents(run, heldAt) {
  const [late, skipped] = run.thresholds;
  const flush = run.held.values[0][heldAt];
  const vsync = run.held.values[1][heldAt];
  if (run.byStretch) {
    const marked = run.marked.get(run.held.pass[heldAt]) || 0;
    return [(marked & 1) !== 0, (marked & 2) !== 0, vsync === 0];
  }
  const heldUp = run.heldUp.get(run.held.pass[heldAt]);
  if (heldUp !== undefined) return [(heldUp & 1) !== 0, (heldUp & 2) !== 0, vsync === 0];
  return [late !== null && flush >= late, skipped !== null && vsync >= skipped, vsync === 0];
}
function isJudged(run, event) {
  if (event === 2) return true;
  return run.byStretch ? run.judged[event] : run.thresholds[event] !== null;
}

// The next (or, not `forward`, the last) pass of an event after `from`, or -1: where every
// pass is held, `from` and the result are indices into `run.held`, else passes (-1 to start
// at the end).
function findEvent(run, event, from, forward) {
  const finest = run.levels[0];
  if (!isJudged(run, event)) return -1;
  if (run.allHeld) {
    const heldCount = run.held.pass.length;
    for (let heldAt = forward ? from + 1 : from - 1; heldAt >= 0 && heldAt < heldCount; heldAt += forward ? 1 : -1) {
      if (passEvents(run, heldAt)[event]) return heldAt;
    }
    return -1;
  }
  // Column by column; within a column the first event is known, the others where held.
  let column = from < 0 ? (forward ? 0 : finest.count - 1) : columnOfPass(run, from);
  for (; column >= 0 && column < finest.count; column += forward ? 1 : -1) {
    if (finest.events[column * 3 + event] === 0) continue;
    const start = column * finest.size;
    const end = Math.min(start + finest.size, run.passes);
    const candidates = [finest.firsts[column * 3 + event]];
    for (let pass = start; pass < end; pass++) {
      const heldAt = heldIndex(run, pass);
      if (heldAt >= 0 && passEvents(run, heldAt)[event]) candidates.push(pass);
    }
    const found = forward ? candidates.filter((pass) => from < 0 || pass > from).sort((a, b) => a - b)[0]
      : candidates.filter((pass) => from < 0 || pass < from).sort((a, b) => b - a)[0];
    if (found !== undefined) return found;
  }
  return -1;
}

// Where `findEvent` starts to look for the event before or after time `t` (forward: the first
// pass that begins after it; else the last that ends before it), so that stepping from a view
// counts from its centre. Where the page holds the passes about `t`, their own times decide;
// elsewhere the column about `t`, whose passes' times the page does not hold, is passed over.
function eventFrom(run, t, forward) {
  const held = run.held;
  const heldCount = held.pass.length;
  // The first held pass that begins after `t`, and the first that ends at or after it.
  const startsAfter = firstWhere(heldCount, (heldAt) => passStart(run, heldAt) > t);
  const endsFrom = lowerBound(held.end, t);
  if (run.allHeld) return forward ? startsAfter - 1 : endsFrom;
  const range = held.ranges.find(({ at, count, start }) => count > 0 && start <= t && held.end[at + count - 1] >= t);
  if (range) {
    const first = held.pass[range.at];
    const last = held.pass[range.at + range.count - 1];
    return forward ? (startsAfter < range.at + range.count ? held.pass[startsAfter] - 1 : last)
      : (endsFrom > range.at ? held.pass[endsFrom - 1] + 1 : first);
  }
  const column = Math.min(Math.max(upperBound(run.columnStart, t) - 1, 0), run.levels[0].count - 1);
  return forward ? Math.min((column + 1) * run.column, run.passes) - 1 : column * run.column;
}
// The least index below `count` for which `holds`, true from there on, is true; else `count`.
function firstWhere(count, holds) {
  let from = 0; let to = count;
  while (from < to) {
    const mid = (from + to) >>> 1;
    if (holds(mid)) to = mid; else from = mid + 1;
  }
  return from;
}

// A held pass as a row of the summary's --csv: its number counts the runs' first lines too,
// and its time is since its run began.
function csvRow(run, heldAt) {
  const held = run.held;
  const pass = held.pass[heldAt];
  const start = runStartOf(run, pass);
  const origins = start >= 0 ? run.starts[start].origins : 0;
  const runStart = start >= 0 ? run.starts[start].exactTime : 0;
  const [flush, vsync, adjustment] = held.exact.map((figure) => figure.at(heldAt));
  return `${pass + 1 + origins},${adjustment},${flush},${vsync},${start + 1},${secondsText(elapsedSince(held.exactEnd.at(heldAt), runStart))}\n`;
}

module.exports = {
  upperBound, lowerBound, neighbourPasses, lineHeld, inMarkedRun, lineOf, passAfter, passOfLine,
  lineName, runStartOf, passStart, heldIndex, columnOfPass, passTime, noteTime, heldIn, passEvents,
  isJudged, findEvent, eventFrom, csvRow, heldWithin,
};
