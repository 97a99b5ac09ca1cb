'use strict';
// Whole microseconds exact across 64 bits. A double holds every whole number up to 2^53 and a
// BigInt the rest, so a figure is a Number where a double holds it and a BigInt where not: the
// common figure costs no BigInt. The page draws with doubles (`Number(value)`, to 2^-52 of a
// value) and says and counts with these.

const isExact = Number.isSafeInteger;
// A whole number as a Number where a double holds it, else as the BigInt.
function settled(big) {
  const near = Number(big);
  return isExact(near) ? near : big;
}
// A sum modulo 2^64, as the C++ side's wrap-around: signed (figures) or not (the data's time).
function plus(a, b, signed = true) {
  if (typeof a === 'number' && typeof b === 'number') {
    const sum = a + b;
    if (isExact(sum)) return sum;
  }
  const big = BigInt(a) + BigInt(b);
  return settled(signed ? BigInt.asIntN(64, big) : BigInt.asUintN(64, big));
}
// The time from `start` to `end` of the data's time (modulo 2^64), held at 2^63 - 1 as the
// summary holds a run's time.
const mostSigned = 2n ** 63n - 1n;
function elapsedSince(end, start) {
  if (typeof end === 'number' && typeof start === 'number' && end >= start) return end - start;
  const since = BigInt.asUintN(64, BigInt(end) - BigInt(start));
  return settled(since > mostSigned ? mostSigned : since);
}

// Doubles of figures, with the exact value of each that a double does not hold kept beside.
function exactArray(length) {
  const near = new Float64Array(length);
  const exceptions = new Map();
  return {
    near,
    exceptions,
    set(at, value) {
      if (typeof value === 'number') {
        near[at] = value;
      } else {
        near[at] = Number(value);
        exceptions.set(at, value);
      }
    },
    at: (at) => (exceptions.size > 0 && exceptions.has(at) ? exceptions.get(at) : near[at]),
  };
}

// Microseconds as seconds with six decimals, as the summary's --csv writes a time.
function secondsText(us) {
  const big = BigInt(us);
  const negative = big < 0n;
  const magnitude = negative ? -big : big;
  return `${negative ? '-' : ''}${magnitude / 1000000n}.${String(magnitude % 1000000n).padStart(6, '0')}`;
}

// The `index`th of values sorted ascending as doubles, exact: a double that is not exact stands
// for a value past 2^53 either way, and those are sorted apart as BigInts, `lowest` the
// negative ones and `highest` the others.
function exactAtIndex(sorted, lowest, highest, index) {
  const near = sorted[index];
  if (isExact(near)) return near;
  return near < 0 ? lowest[index] : highest[index - (sorted.length - highest.length)];
}
// The exact values of `exceptions` between `from` and `to`, sorted, split by sign.
function sortedExceptions(exceptions, from, to) {
  const lowest = []; const highest = [];
  for (const [at, value] of exceptions) {
    if (at >= from && at < to) (value < 0n ? lowest : highest).push(value);
  }
  const ascending = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  return { lowest: lowest.sort(ascending), highest: highest.sort(ascending) };
}

module.exports = {
  settled, plus, elapsedSince, exactArray, secondsText, exactAtIndex, sortedExceptions,
};
