#pragma once

// How writing a report line ended, on every platform: the probe loop ends on anything but
// `written`, silently where the reader has gone, as a pipeline's writer does.
enum class WriteResult { written, readerGone, failed };
