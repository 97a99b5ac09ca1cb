#include <cstdio>
#include <cstring>

#include "platform/windows/platform.h"

namespace {

// A handle that is missing or refers to nothing, as a process started with a closed stream has.
bool isOpen(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

WriteResult failure(ReportOutput& output, DWORD error) {
  // Which of these a reader that has gone leaves behind differs between Windows versions and
  // Wine, so all three count as the end of the pipe.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) {
    return WriteResult::readerGone;
  }
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     output.systemMessage, sizeof(output.systemMessage), nullptr);
  // The system's texts end in a full stop and a line end; the message goes on after them.
  while (length > 0 && std::strchr(" .\r\n", output.systemMessage[length - 1]) != nullptr) {
    --length;
  }
  if (length == 0) {
    std::snprintf(output.systemMessage, sizeof(output.systemMessage), "error %lu", error);
  } else {
    output.systemMessage[length] = '\0';
  }
  output.failureReason = output.systemMessage;
  return WriteResult::failed;
}

}  // namespace

bool openReportOutput(ReportOutput& output) {
  output.handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isOpen(output.handle)) {
    output.failureReason = "standard output is closed";
    return false;
  }
  if (!isOpen(GetStdHandle(STD_ERROR_HANDLE))) {
    output.failureReason = "standard error is closed";
    return false;
  }
  return true;
}

WriteResult writeReportLine(ReportOutput& output, const timing::PassFigures& figures) {
  char line[timing::reportLineCapacity];
  std::size_t length = timing::formatReportLine(figures, line);
  // The longest line leaves room for the carriage return before its newline.
  line[length - 1] = '\r';
  line[length] = '\n';
  ++length;
  for (std::size_t sent = 0; sent < length;) {
    DWORD written = 0;
    if (!WriteFile(output.handle, line + sent, static_cast<DWORD>(length - sent), &written,
                   nullptr)) {
      return failure(output, GetLastError());
    }
    if (written == 0) {
      return failure(output, ERROR_WRITE_FAULT);
    }
    sent += written;
  }
  return WriteResult::written;
}
