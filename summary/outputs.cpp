/*
 * Checks where the outputs are to go, then writes each so that an existing file stays whole until
 * its replacement is complete. findStandardOutput has to run before areSafe and File::open, which
 * go by the flag it sets. A File is then opened, written, finished and committed: the bytes go to
 * a temporary file beside the target, and commit moves it into place. putBack undoes a commit as
 * long as keep has not dropped the old file's second name. Standard output and devices have no
 * temporary file and are written directly.
 */
#include "summary/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "analysis/input/decoding.h"
#include "analysis/input/report_line.h"
#include "analysis/rendering/render.h"
#include "analysis/text/utf8.h"
#include "summary/messages.h"
#include "summary/os/system.h"

namespace outputs {
namespace {

// How much of an existing output is looked at for report lines before it is replaced: past a
// long note or two at its start, but not through the whole of a large file.
constexpr std::size_t lookedAtBytes = std::size_t{1} << 20;

// Whether the start of an existing file holds a report line, read as an input is, in any of its
// encodings: then it is a log, which an output name typed in the wrong place must not destroy.
bool holdsReportLines(const std::string& path) {
  const os::OpenFile file{os::openFile(path)};
  if (file.descriptor < 0) {
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  analysis::Decoder decoder;
  analysis::LineSplitter splitter;
  bool found = false;
  const auto onLine = [&](std::string_view line, std::uint64_t) {
    found = found || analysis::parseReportLine(line).fault == analysis::LineFault::none;
  };
  std::size_t looked = 0;
  // Counts bytes as read, before decoding: full reads of 64 KiB reach the limit of 1 MiB after 16
  // rounds.
  while (!found && looked < lookedAtBytes) {
    const long got = os::readSome(file.descriptor, buffer.data(), buffer.size());
    if (got <= 0) {
      // At the end of the input the decoder and the splitter may still hold a last line without a
      // line break; it is handed on here. A line cut off by the limit is not.
      analysis::splitPiece(splitter, analysis::finishDecoding(decoder), onLine);
      analysis::finishPieces(splitter, onLine);
      break;
    }
    looked += static_cast<std::size_t>(got);
    analysis::splitPiece(
        splitter,
        analysis::decode(decoder, std::string_view(buffer.data(), static_cast<std::size_t>(got))),
        onLine);
  }
  return found;
}

}  // namespace

bool findStandardOutput(std::vector<Asked>& asked) {
  // Standard output sent to the null device holds nothing: outputs may all go there too.
  const os::FileIdentity standardOutput = os::identifyOpenFile(os::standardOutput);
  const bool discarded = standardOutput == os::identifyPath(os::nullDevice);
  const Asked* first = nullptr;
  for (Asked& output : asked) {
    // Besides "-", a path counts that names the file standard output is redirected to: with ">
    // a.txt", an output a.txt is the same file. An empty path is left for areSafe to refuse.
    output.toStandardOutput =
        output.path == "-" ||
        (!discarded && !output.path.empty() && os::identifyPath(output.path) == standardOutput);
    if (output.toStandardOutput && first != nullptr) {
      messages::say("{} and {} both go to standard output; give one of them a file", first->option,
                    output.option);
      return false;
    }
    first = output.toStandardOutput ? &output : first;
  }
  return true;
}

bool areSafe(const std::vector<Asked>& asked, const std::vector<std::string>& inputs) {
  std::vector<os::FileIdentity> inputIdentities;
  for (const std::string& input : inputs) {
    // Identified by its descriptor, so that a file redirected into standard input is recognised
    // under its own name too.
    inputIdentities.push_back(input == "-" ? os::identifyOpenFile(os::standardInput())
                                           : os::identifyPath(input));
  }
  std::vector<const Asked*> seen;
  for (const Asked& output : asked) {
    if (output.toStandardOutput) {
      continue;
    }
    const std::string shown = analysis::printableText(output.path);
    if (output.path.empty()) {
      messages::say("{} needs a file name, not an empty one", output.option);
      return false;
    }
    const os::FileIdentity identity = os::identifyPath(output.path);
    // A device or a pipe may well be both; only a regular file is lost by being both.
    for (const os::FileIdentity& input : inputIdentities) {
      if (identity.regular && identity == input) {
        messages::say("{} {} is also an input; not overwriting it", output.option, shown);
        return false;
      }
    }
    for (const Asked* other : seen) {
      // An existing file is compared by identity, which also finds it under a second name or
      // through a link. One not made yet has no identity, so its place is compared instead.
      const bool sameFile = identity.regular && identity == os::identifyPath(other->path);
      if (sameFile || (!identity.exists && os::samePlace(other->path, output.path))) {
        messages::say("{} and {} name the same file, {}", other->option, output.option, shown);
        return false;
      }
    }
    // Regular files only: reading a pipe here could wait, or take bytes meant for another reader.
    if (identity.regular && holdsReportLines(output.path)) {
      messages::say("{} holds report lines; not overwriting it", shown);
      return false;
    }
    seen.push_back(&output);
  }
  return true;
}

// Exchanged rather than moved where the destructor looks: the other File must be left with no
// stream, temporary file or second name to clean up.
File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      before_(std::exchange(other.before_, {})),
      committed_(other.committed_),
      made_(other.made_),
      stream_(std::exchange(other.stream_, nullptr)),
      standardOutput_(other.standardOutput_),
      finished_(other.finished_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    // Drops this File's own second name before the next line overwrites it; otherwise that file
    // would stay behind.
    keep();
    before_ = std::exchange(other.before_, {});
    committed_ = other.committed_;
    made_ = other.made_;
    stream_ = std::exchange(other.stream_, nullptr);
    standardOutput_ = other.standardOutput_;
    finished_ = other.finished_;
  }
  return *this;
}

File::~File() {
  discard();
  keep();
}

void File::discard() {
  if (stream_ != nullptr && !standardOutput_) {
    std::fclose(stream_);
  }
  stream_ = nullptr;
  if (!temporary_.empty()) {
    // Removed before it is forgotten, so that an abort between the two still finds it noted. The
    // stream is closed by now, as Windows does not delete a file opened without sharing.
    os::removeFile(temporary_);
    os::keepOnAbort(temporary_);
    temporary_.clear();
  }
}

bool File::open(const Asked& asked) {
  discard();
  path_ = asked.path;
  standardOutput_ = asked.toStandardOutput;
  finished_ = false;
  if (standardOutput_) {
    stream_ = stdout;
    return true;
  }
  const os::FileIdentity identity = os::identifyPath(path_);
  if (identity.exists && !identity.regular) {
    // A device or a pipe is written itself; moving a file over its name would replace it.
    stream_ = std::fopen(path_.c_str(), "wb");
  } else if (os::followLinks(path_, target_) && os::mayWrite(target_)) {
    stream_ = os::createBeside(target_, temporary_);
    if (stream_ != nullptr) {
      os::removeOnAbort(temporary_);
      // Remembered so that ready() can tell this very file from another put under its name.
      made_ = os::identifyOpenFile(os::descriptorOf(stream_));
    }
  }
  if (stream_ == nullptr) {
    messages::say("cannot write {}: {}", analysis::printableText(path_), os::lastError());
    return false;
  }
  return true;
}

// A failure is not reported here: the stream keeps its error mark, and finish() looks at it.
void File::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream_); }

bool File::failed(int error) const {
  messages::say("writing {} failed: {}", analysis::printableText(path_), std::strerror(error));
  return false;
}

bool File::writeParts(const std::vector<std::uint64_t>& lengths,
                      const std::function<PartEnd(std::size_t, const PutBytes&)>& writePart,
                      const std::function<void()>& meanwhile) {
  // Without a temporary file the output may be a pipe, which has no offsets to write at, so the
  // parts go one after another on this thread, after `meanwhile`.
  if (temporary_.empty()) {
    meanwhile();
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      std::uint64_t written = 0;
      const PartEnd end = writePart(i, [&](std::string_view bytes) {
        written += std::fwrite(bytes.data(), 1, bytes.size(), stream_);
        return std::ferror(stream_) == 0;
      });
      if (std::ferror(stream_) != 0) {
        return failed(errno);
      }
      if (end == PartEnd::stopped) {
        return false;
      }
      if (end != PartEnd::whole || written != lengths[i]) {
        return failed(EIO);
      }
    }
    return true;
  }
  const int descriptor = os::descriptorOf(stream_);
  // Bytes still in the stream's buffer must reach the file before its position is read, or the
  // first part would be placed over them.
  const bool flushed = std::fflush(stream_) == 0;
  const std::optional<std::uint64_t> start = os::position(descriptor);
  if (!flushed || !start) {
    // Saved before `meanwhile`, which may change errno and has to run even when nothing can be
    // written.
    const int error = errno;
    meanwhile();
    return failed(error);
  }
  // Part i fills the file from offsets[i] up to offsets[i + 1]: a start of 100 and lengths of 30
  // and 50 give 100, 130 and 180.
  std::vector<std::uint64_t> offsets{*start};
  for (const std::uint64_t length : lengths) {
    offsets.push_back(offsets.back() + length);
  }
  // Each thread sets only its own part's elements, so no lock is needed; they are read once all
  // threads have ended.
  std::vector<int> errors(lengths.size(), 0);
  std::vector<PartEnd> ends(lengths.size(), PartEnd::whole);
  os::runInParallel(lengths.size() + 1, [&](std::size_t i) {
    if (i == lengths.size()) {
      meanwhile();
      return;
    }
    std::uint64_t at = offsets[i];
    ends[i] = writePart(i, [&](std::string_view bytes) {
      // A part longer than announced would run into the next one's bytes, so it is refused before
      // it is written.
      if (at + bytes.size() > offsets[i + 1]) {
        errors[i] = EIO;
        return false;
      }
      if (!os::writeAt(descriptor, bytes.data(), bytes.size(), at)) {
        errors[i] = errno;
        return false;
      }
      at += bytes.size();
      return true;
    });
    // Catches a part that ended early without a failed write. A stopped part is no error and gets
    // no message.
    if (errors[i] == 0 && ends[i] != PartEnd::stopped &&
        (ends[i] != PartEnd::whole || at != offsets[i + 1])) {
      errors[i] = EIO;
    }
  });
  // A write that failed is told even where another part was stopped meanwhile.
  for (const int error : errors) {
    if (error != 0) {
      return failed(error);
    }
  }
  if (std::find(ends.begin(), ends.end(), PartEnd::stopped) != ends.end()) {
    return false;
  }
  // What is written after the parts goes after them.
  if (std::fseek(stream_, 0, SEEK_END) != 0) {
    return failed(errno);
  }
  return true;
}

bool File::finish() {
  const bool written = std::ferror(stream_) == 0;
  // Closing writes out what is still buffered, so a full disk may show only here. Standard output
  // is flushed but stays open.
  const bool closed = (standardOutput_ ? std::fflush(stream_) : std::fclose(stream_)) == 0;
  const int error = errno;
  stream_ = nullptr;
  if (!written || !closed) {
    discard();
    return failed(error);
  }
  finished_ = true;
  return true;
}

bool File::ready() const {
  if (!finished_) {
    return stream_ == nullptr;  // never opened, or failed and discarded already
  }
  if (!temporary_.empty() && !(os::identifyPath(temporary_) == made_)) {
    messages::say("cannot write {}: its temporary file {} is gone or was replaced",
                  analysis::printableText(path_), analysis::printableText(temporary_));
    return false;
  }
  return true;
}

bool File::commit() {
  if (!finished_) {
    return stream_ == nullptr;  // never opened, or failed and discarded already
  }
  if (!temporary_.empty()) {
    // The old file gets its second name before the move, since afterwards no name would lead to
    // it.
    if (os::identifyPath(target_).regular && os::keepUnderSecondName(target_, before_)) {
      os::removeOnAbort(before_);
    }
    if (!os::replaceFile(temporary_, target_)) {
      messages::say("cannot write {}: {}", analysis::printableText(path_), os::lastError());
      // The target still has its old contents, so both the second name and the temporary file can
      // go.
      keep();
      discard();
      return false;
    }
    // The move used up the temporary name; left noted, it could make an abort or discard() remove
    // a file made under it later.
    os::keepOnAbort(temporary_);
    temporary_.clear();
    committed_ = true;
  }
  return true;
}

void File::putBack() {
  if (!committed_) {
    return;
  }
  if (before_.empty()) {
    os::removeFile(target_);
  } else if (os::replaceFile(before_, target_)) {
    // The move used up the second name, so it is only forgotten, not removed.
    os::keepOnAbort(before_);
    before_.clear();
  }
  committed_ = false;
  keep();
}

// Settles for the file now in place. Called after a commit, it leaves putBack no old file to
// restore, so putBack has to come first.
void File::keep() {
  if (!before_.empty()) {
    os::removeFile(before_);
    os::keepOnAbort(before_);
    before_.clear();
  }
}

}  // namespace outputs
