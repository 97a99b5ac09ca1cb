#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/accumulation/page_feed.h"
#include "analysis/rendering/page_data.h"
#include "analysis/rendering/render.h"

// The passes of a run for the HTML page, kept on temporary files while the log is read and read
// back once, in order, when the page is made: a file read in pieces spools each on a file of its
// own, which the run's spool then takes in.
namespace spool {

class Spool {
 public:
  // Makes the temporary file; false with a message where it cannot be.
  bool open();
  // Writes out what `feed` holds for the spool. A failure is kept, and said when the page is
  // made.
  void take(analysis::PageFeed& feed);
  // Takes in the files of `later`, whose passes came after these, with what `later` holds.
  void adopt(Spool&& later, analysis::PageFeed& feed);
  // The page's data of the run, once the log is read: none, with a message, where the spool
  // could not all be written or read back.
  std::optional<std::string> pageData(analysis::PageFeed& feed,
                                      const analysis::PageThresholds& thresholds,
                                      const std::string& name,
                                      const std::vector<std::string>& inputNames);

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  // Each begins its records afresh (`analysis::startSpoolFile`); the last is written to.
  std::vector<std::unique_ptr<std::FILE, Close>> files_;
  int error_ = 0;
};

// The thresholds a run's page draws its events by.
analysis::PageThresholds thresholdsOf(const analysis::Findings& findings);

}  // namespace spool
