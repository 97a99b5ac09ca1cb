#pragma once

#include <vector>

#include "analysis/accumulation/sink.h"
#include "analysis/judgement/findings.h"
#include "summary/options.h"
#include "summary/outputs.h"
#include "summary/spool.h"

// Reading the inputs: each a run of its own, or several appended one after another, from files
// or a pipe; a large file in pieces on threads, anything else line by line, with the live status
// and the point to stop at.
namespace reading {

struct Read {
  // What the one run of every input adds up to; with --compare, each input's own.
  std::vector<analysis::Sink> sinks;
  std::vector<analysis::Input> inputs;  // every input given, in order
  bool whole = true;  // every input was opened and read to its end (or to the stop)
  // A file, not a stream, was interrupted: files are read to their end or not at all, so there
  // is no summary.
  bool fileInterrupted = false;
  // A file shrank while it was read: what was read of it does not hold together, so there is no
  // summary.
  bool shrank = false;
};

// Reads the inputs that `settings` name, writing their report lines as CSV to `csv` where it is
// open, and each summary's passes to its spool where the page was asked for; says on standard
// error what went wrong, how it ended and which lines were not report lines.
Read readInputs(const options::Settings& settings, outputs::File& csv,
                std::vector<spool::Spool>& spools);

}  // namespace reading
