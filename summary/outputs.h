#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/os/system.h"

// The files the summary writes besides its text. Each is written to a new file beside its target
// and moved over the target only once the summary and every other output are whole, so that a
// run that fails or is interrupted leaves the targets as they were. A target that is not a
// regular file (a device, a pipe) is written directly; one that is standard output ("-", or any
// name of the file or pipe it is) takes the text's place there.
namespace outputs {

// An output asked for on the command line.
struct Asked {
  const char* option;  // "--csv", for messages
  std::string path;    // as given
  bool toStandardOutput = false;
};

// Marks the outputs that go to standard output. False with a message where more than one does.
bool findStandardOutput(std::vector<Asked>& asked);

// The checks made before anything is read or written: an output must have a name, must not be
// an input or another output, and must not be a log. Returns false with a message.
bool areSafe(const std::vector<Asked>& asked, const std::vector<std::string>& inputs);

// An open output: its temporary file is removed when it goes, unless it was committed.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens the output, beside its target, directly or on standard output; false with a message
  // where it cannot be, or where its target is a file the user may not write.
  bool open(const Asked& asked);
  bool isOpen() const { return stream_ != nullptr; }
  void write(std::string_view text);
  // Closes the output, whole; false with a message where it could not all be written.
  bool finish();
  // Whether a finished output can be put in place: its temporary file is still there, the one
  // it made, not one put in its place. False with a message where not; all are checked before
  // any is put in place.
  bool ready() const;
  // Puts a finished output in its target's place; false with a message where that fails. What
  // was there is kept aside until the output is kept or put back.
  bool commit();
  // After a commit: puts back what the target was before it, where that was kept aside.
  void putBack();
  // After a commit: lets what the target was before it go.
  void keep();

  // Writes parts after what is written so far, part i of `lengths[i]` bytes, made by
  // `writePart(i, put)` on a thread of its own, each at its place, where `put(bytes)` writes the
  // part's next bytes and tells whether it could; `writePart` tells how its part ended. Calls
  // `meanwhile` on one more thread. Where the output is not a file of its own (a pipe, standard
  // output) `meanwhile` is called first and the parts are made one after another. False where a
  // part was stopped by its maker, which says why where it must; else false with a message where
  // a write fails, or a part does not come out at its length.
  enum class PartEnd { whole, failed, stopped };
  using PutBytes = std::function<bool(std::string_view)>;
  bool writeParts(const std::vector<std::uint64_t>& lengths,
                  const std::function<PartEnd(std::size_t, const PutBytes&)>& writePart,
                  const std::function<void()>& meanwhile);

 private:
  void discard();
  // Says that writing the output failed, for the system's reason `error`; false.
  bool failed(int error) const;

  std::string path_;    // as given
  std::string target_;  // the file replaced: `path_` with its links followed
  std::string temporary_;
  std::string before_;  // what the target was, under a second name, once committed
  bool committed_ = false;
  os::FileIdentity made_;  // the temporary file as made, which only it may replace the target
  std::FILE* stream_ = nullptr;
  bool standardOutput_ = false;  // `stream_` is stdout, which stays open
  bool finished_ = false;
};

}  // namespace outputs
