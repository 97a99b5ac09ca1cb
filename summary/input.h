#pragma once

#include <cstddef>
#include <cstdio>

// The few services the summary needs from the system, one file per platform behind this
// interface: raw reads that return what a pipe holds now, and Ctrl+C as the end of the input.
namespace input {

// Opens a file for reading as bytes; -1 if it cannot be, with errno telling why.
int openFile(const char* path);

// Standard input, read as bytes: a redirected Windows run keeps its CRLF endings for the parser.
int standardInput();

void closeFile(int file);

// Reads what is there, up to `capacity` bytes, without waiting for a full buffer, so that the
// lines of a live pipe are counted as they come. Returns 0 at the end of the input (or after an
// interrupt) and -1 on a read error.
long readSome(int file, char* buffer, std::size_t capacity);

bool isTerminal(std::FILE* stream);

// From now on an interrupt (Ctrl+C) ends the input as its end would, so the summary still comes.
void endInputOnInterrupt();

}  // namespace input
