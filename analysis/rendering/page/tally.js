'use strict';
// The page's own figures of passes, for ranges and pixel columns that the summary cannot know
// beforehand: nearest-rank percentiles, as the summary's, and events counted.
const { heldWithin, passEvents } = require('./locate.js');
const { exactAtIndex, sortedExceptions } = require('./exact.js');

// The rank, from 1, of a permille of `count` values.
const nearestRank = (count, permille) => Math.max(1, Math.floor((count * permille + 999) / 1000));
// A permille of values sorted ascending.
const atPermille = (sorted, permille) => sorted[nearestRank(sorted.length, permille) - 1];
// A column's statistics, as the summary gives its columns: least, p1, p50, p99, greatest.
const columnStats = (sorted) => [sorted[0], atPermille(sorted, 10), atPermille(sorted, 500),
  atPermille(sorted, 990), sorted[sorted.length - 1]];

// The ranks, from 0, of a column's statistics among `count` values.
const statRanks = (count) => [0, nearestRank(count, 10) - 1, nearestRank(count, 500) - 1,
  nearestRank(count, 990) - 1, count - 1];
// A figure's values of held passes `from` up to `to`, sorted as doubles, with the exact value
// at any index.
function sortedFigure(run, figure, from, to) {
  const sorted = Float64Array.from(run.held.values[figure].subarray(from, to)).sort();
  const { lowest, highest } = sortedExceptions(run.held.exact[figure].exceptions, from, to);
  return { sorted, exactAt: (index) => exactAtIndex(sorted, lowest, highest, index) };
}
// A column's statistics of a figure, exact: least, p1, p50, p99, greatest.
function exactStats(run, figure, from, to) {
  const { exactAt } = sortedFigure(run, figure, from, to);
  return statRanks(to - from).map(exactAt);
}
// A permille of a figure's values in a range, exact.
const exactPermille = (ofRun, figure, permille) => ofRun.exactAt[figure](nearestRank(ofRun.count, permille) - 1);

// What each run holds of a range, the passes wholly within it as --from and --to take them: its
// passes' flush and vsync intervals, sorted, and its events counted; `all` false where the page
// leaves some of its passes out.
function rangeFigures(runs, t0, t1) {
  return runs.map((run) => {
    const held = heldWithin(run, t0, t1);
    if (!held.all) return { run, all: false };
    const count = held.to - held.from;
    const figures = [0, 1].map((figure) => sortedFigure(run, figure, held.from, held.to));
    const sorted = figures.map((figure) => figure.sorted);
    const exactAt = figures.map((figure) => figure.exactAt);
    const events = [0, 0, 0];
    for (let heldAt = held.from; heldAt < held.to; heldAt++) {
      passEvents(run, heldAt).forEach((happened, event) => { events[event] += happened ? 1 : 0; });
    }
    return { run, all: true, count, sorted, exactAt, events };
  });
}

module.exports = { nearestRank, atPermille, columnStats, exactStats, exactPermille, rangeFigures };
