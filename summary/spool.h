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

// The passes of a run for the HTML page, kept on a temporary file while the log is read and
// read back once, when the page is made.
namespace spool {

class Spool {
 public:
  // Makes the temporary file; false with a message where it cannot be.
  bool open();
  // Writes out what `feed` holds for the spool. A failure is kept, and said when the page is
  // made.
  void take(analysis::PageFeed& feed);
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
  std::unique_ptr<std::FILE, Close> file_;
  int error_ = 0;
};

// The thresholds a run's page draws its events by.
analysis::PageThresholds thresholdsOf(const analysis::Findings& findings);

}  // namespace spool
