#include "analysis/accumulation/first_lines.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace analysis {

void keepLine(FirstLines& lines, std::int64_t value, LineRef where) {
  lines.kept.emplace(value, where);
  if (lines.kept.size() >= keptLines) {
    lines.full = true;
    lines.keepAbove = std::prev(lines.kept.end(), static_cast<std::ptrdiff_t>(keptLines))->first;
  }
  if (lines.kept.size() > firstLinesLimit) {
    lines.lostUpTo = lines.kept.begin()->first;
    lines.lostAny = true;
    lines.kept.erase(lines.kept.begin(), lines.kept.upper_bound(lines.lostUpTo));
  }
}

void addLines(LinesOf& lines, const LinesOf& later, std::uint64_t lineOffset) {
  lines.count += later.count;
  for (LineRef where : later.first) {
    if (lines.first.size() < keptLines) {
      lines.first.push_back({where.input, where.line + lineOffset});
    }
  }
}

void addFirstLines(FirstLines& lines, const FirstLines& later, std::uint64_t lineOffset) {
  if (later.lostAny) {
    // Thresholds up to later's lost values can no longer be answered: nor are they here.
    lines.lostUpTo = lines.lostAny ? std::max(lines.lostUpTo, later.lostUpTo) : later.lostUpTo;
    lines.lostAny = true;
    lines.kept.erase(lines.kept.begin(), lines.kept.upper_bound(lines.lostUpTo));
  }
  // A line is kept where fewer than `keptLines` lines before it are at or above it, which the
  // lines kept here tell as well as all the lines before would: so later's kept lines, taken in
  // the order of the log, are kept as they would have been.
  std::vector<std::pair<LineRef, std::int64_t>> inOrder;
  for (const auto& [value, where] : later.kept) {
    inOrder.push_back({where, value});
  }
  std::sort(inOrder.begin(), inOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [where, value] : inOrder) {
    noteLine(lines, value, {where.input, where.line + lineOffset});
  }
}

std::optional<std::vector<LineRef>> firstLinesFrom(const FirstLines& lines,
                                                   std::int64_t threshold) {
  if (lines.lostAny && threshold <= lines.lostUpTo) {
    return std::nullopt;
  }
  std::vector<LineRef> first;
  for (auto entry = lines.kept.lower_bound(threshold); entry != lines.kept.end(); ++entry) {
    first.push_back(entry->second);
  }
  std::sort(first.begin(), first.end());
  first.resize(std::min(first.size(), keptLines));
  return first;
}

}  // namespace analysis
