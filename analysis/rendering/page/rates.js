'use strict';
// How fast the passes of a range came, worked out as the summary works out a run's (its
// findFrameRate): the average frame rate, 10^6 * passes / their flush intervals added up (a
// negative one as none), and the 1 % and 0.1 % lows, the average rate of the ceil(n / 100) and
// ceil(n / 1000) longest flush intervals of the n passes that did not follow a held-up report.
const { heldIn } = require('./locate.js');
const { nearestRank } = require('./tally.js');

// `passes` a second over `microseconds`, or null where they take no time.
const perSecond = (passes, microseconds) => (microseconds > 0 ? (1e6 * passes) / microseconds : null);

// The frame rates of the held passes `from` up to `to` of `run`.
function heldRates(run, from, to) {
  const flush = run.held.values[0];
  let taken = 0;
  const paced = [];
  for (let heldAt = from; heldAt < to; heldAt++) {
    const value = Number(flush[heldAt]);
    taken += Math.max(value, 0);
    if (!run.heldUp.has(Number(run.held.pass[heldAt]))) paced.push(value);
  }
  const rates = { average: null, low1: null, low01: null };
  if (to <= from) return rates;
  // As the summary does, through the run time in seconds.
  rates.average = perSecond(to - from, (taken / 1e6) * 1e6);
  if (paced.length === 0) return rates;
  paced.sort((a, b) => a - b);
  const sumOfLargest = (count) => {
    let sum = 0;
    for (let at = paced.length - count; at < paced.length; at++) sum += paced[at];
    return sum;
  };
  const k1 = nearestRank(paced.length, 10);
  const k01 = nearestRank(paced.length, 1);
  rates.low1 = perSecond(k1, sumOfLargest(k1));
  rates.low01 = perSecond(k01, sumOfLargest(k01));
  return rates;
}

// The frame rates of the passes of `run` that end from `t0` to `t1`, or null where the page
// leaves some of them out.
function rangeRates(run, t0, t1) {
  const held = heldIn(run, t0, t1);
  return held.all ? heldRates(run, held.from, held.to) : null;
}

// As the summary's text gives them: two decimals, a dash where there is none.
const rateText = (rate) => (rate === null ? '–' : rate.toFixed(2));
const ratesText = (rates) => `frame rate ${rateText(rates.average)} fps, 1 % low ${rateText(rates.low1)}, 0.1 % low ${rateText(rates.low01)}`;

module.exports = { heldRates, rangeRates, ratesText };
