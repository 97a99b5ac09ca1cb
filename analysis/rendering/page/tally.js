'use strict';
// The page's own figures of passes, for ranges and pixel columns that the summary cannot know
// beforehand: nearest-rank percentiles, as the summary's, and events counted.
const { heldWithin, passEvents } = require('./locate.js');

// The rank, from 1, of a permille of `count` values.
const nearestRank = (count, permille) => Math.max(1, Math.floor((count * permille + 999) / 1000));
// A permille of values sorted ascending.
const atPermille = (sorted, permille) => sorted[nearestRank(sorted.length, permille) - 1];
// A column's statistics, as the summary gives its columns: least, p1, p50, p99, greatest.
const columnStats = (sorted) => [sorted[0], atPermille(sorted, 10), atPermille(sorted, 500),
  atPermille(sorted, 990), sorted[sorted.length - 1]];

// What each run holds of a range, the passes wholly within it as --from and --to take them: its
// passes' flush and vsync intervals, sorted, and its events counted; `all` false where the page
// leaves some of its passes out.
function rangeFigures(runs, t0, t1) {
  return runs.map((run) => {
    const held = heldWithin(run, t0, t1);
    if (!held.all) return { run, all: false };
    const count = held.to - held.from;
    const sorted = [0, 1].map((figure) => Float64Array.from(run.held.values[figure].subarray(held.from, held.to)).sort());
    const events = [0, 0, 0];
    for (let heldAt = held.from; heldAt < held.to; heldAt++) {
      passEvents(run, heldAt).forEach((happened, event) => { events[event] += happened ? 1 : 0; });
    }
    return { run, all: true, count, sorted, events };
  });
}

module.exports = { nearestRank, atPermille, columnStats, rangeFigures };
