'use strict';
// How fast the passes of a range came, worked out as the summary works out a run's (its
// findFrameRate): the average frame rate, 10^6 * passes / their flush intervals added up (a
// negative one as none), and the 1 % and 0.1 % lows, the average rate of the ceil(n / 100) and
// ceil(n / 1000) longest flush intervals of the n passes that did not follow a held-up report.
const { heldWithin, heldIndex } = require('./locate.js');
const { nearestRank } = require('./tally.js');

// `passes` a second over `microseconds`, or null where they take no time.
const perSecond = (passes, microseconds) => (microseconds > 0 ? (1e6 * passes) / microseconds : null);

// The frame rates of the held passes `from` up to `to` of `run`, whose flush intervals sorted
// ascending `sorted` may give where they are known already.
function heldRates(run, from, to, sorted = null) {
  const rates = { average: null, low1: null, low01: null };
  if (to <= from) return rates;
  const ascending = sorted || Float64Array.from(run.held.values[0].subarray(from, to), Number).sort();
  let taken = 0;
  for (const value of ascending) taken += Math.max(Number(value), 0);
  // As the summary does, through the run time in seconds.
  rates.average = perSecond(to - from, (taken / 1e6) * 1e6);
  // The passes after a held-up report, few, are left out of the lows: their flush intervals are
  // passed over once each, from the longest down.
  const heldUp = new Map();
  for (const pass of run.heldUp.keys()) {
    const heldAt = heldIndex(run, pass);
    if (heldAt >= from && heldAt < to) {
      const value = Number(run.held.values[0][heldAt]);
      heldUp.set(value, (heldUp.get(value) || 0) + 1);
    }
  }
  const paced = ascending.length - [...heldUp.values()].reduce((total, count) => total + count, 0);
  if (paced === 0) return rates;
  const k1 = nearestRank(paced, 10);
  const k01 = nearestRank(paced, 1);
  let sum1 = 0; let sum01 = 0; let summed = 0;
  for (let at = ascending.length - 1; summed < k1; at--) {
    const value = Number(ascending[at]);
    const skipped = heldUp.get(value) || 0;
    if (skipped > 0) { heldUp.set(value, skipped - 1); continue; }
    sum1 += value;
    if (summed < k01) sum01 += value;
    summed++;
  }
  rates.low1 = perSecond(k1, sum1);
  rates.low01 = perSecond(k01, sum01);
  return rates;
}

// The frame rates of the passes of `run` wholly within `t0` to `t1`, as --from and --to take
// them, or null where the page leaves some of them out; their flush intervals sorted, `sorted`,
// where known.
function rangeRates(run, t0, t1, sorted = null) {
  const held = heldWithin(run, t0, t1);
  return held.all ? heldRates(run, held.from, held.to, sorted) : null;
}

// As the summary's text gives them: two decimals, a dash where there is none.
const rateText = (rate) => (rate === null ? '–' : rate.toFixed(2));
const ratesText = (rates) => `frame rate ${rateText(rates.average)} fps, 1 % low ${rateText(rates.low1)}, 0.1 % low ${rateText(rates.low01)}`;

module.exports = { heldRates, rangeRates, ratesText };
