#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The files the summary writes besides its text. Each is written to a new file beside its target
// and moved over the target only once the summary is whole, so that a run that fails or is
// interrupted leaves the target as it was. A target that is not a regular file (a device, a
// pipe, standard output) is written directly.
namespace outputs {

// An output asked for on the command line.
struct Asked {
  const char* option;  // "--csv", for messages
  std::string path;    // as given
};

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

  // Opens the output, beside its target or directly; false with a message where it cannot be.
  bool open(const Asked& asked);
  bool isOpen() const { return stream_ != nullptr; }
  void write(std::string_view text);
  // Closes the output and puts it in its target's place; false with a message where that fails.
  bool commit();

  // Opens this as a part of `whole` to be written apart: a new file beside its target, which
  // `whole` then takes in with `append`. False, quietly, where `whole` is written directly or no
  // file can be made there.
  bool openBeside(const File& whole);
  // Adds all that `parts` hold to this output, in order, each copied to its place on a thread of
  // its own; false with a message where one cannot be read back or written.
  bool appendAll(std::vector<File>& parts);

 private:
  void discard();
  // Says that writing the output failed, for the system's reason `error`; false.
  bool failed(int error) const;

  std::string path_;    // as given
  std::string target_;  // the file replaced: `path_` with its links followed
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

}  // namespace outputs
