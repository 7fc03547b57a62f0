// Where a companion's output goes: standard output, or a file named by -o.
// The name is looked at once, its symbolic links followed by hand to its final entry,
// and that entry decides. A regular file (or a new one) is written beside it and renamed
// over it only when the whole run succeeded, whatever another run put there meanwhile
// (the last rename wins), with the old file's mode and, where the process may, its
// owner; until then SIGINT, SIGTERM and SIGHUP remove it. A file that standard output or
// error is open on (as /dev/stdout names it) is written through that stream. A FIFO, a device
// or a socket is written directly: what was written of a failed run stays written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace rio {

struct OutputSink {
  int fd = -1;
  std::string finalPath;  // empty: standard output; else the name renamed over (links followed)
  std::string tempPath;   // empty when written directly
  bool direct = false;    // an existing FIFO, device or socket
  bool keepMode = false;  // the old file's mode to give the temporary file at the end
  mode_t mode = 0;
  int error = 0;  // errno of the first failed write; later writes are dropped
  size_t used = 0;
  char buffer[1 << 16];
};

// Opens the sink on standard output (`path` null), on a new file beside the file that
// `path` names, on the standard stream open on that file, or on that file itself when it
// is not a regular file; returns 0 or the errno of the failure (ENOENT for an empty name,
// EISDIR for a directory). The open of a FIFO waits for its reader.
int openSink(OutputSink& sink, const char* path);

// Writes the buffer out; a failure is kept in sink.error.
void drainSink(OutputSink& sink);

inline void put(OutputSink& sink, const char* bytes, size_t size) {
  if (size == 0) return;  // an empty view may carry a null pointer, which memcpy must not get
  if (sink.used + size > sizeof sink.buffer) {
    drainSink(sink);
    if (size > sizeof sink.buffer) {
      // Never met by the formats' short pieces; kept sound anyway.
      while (size > 0) {
        size_t piece = size < sizeof sink.buffer ? size : sizeof sink.buffer;
        std::memcpy(sink.buffer, bytes, piece);
        sink.used = piece;
        drainSink(sink);
        bytes += piece;
        size -= piece;
      }
      return;
    }
  }
  std::memcpy(sink.buffer + sink.used, bytes, size);
  sink.used += size;
}
inline void put(OutputSink& sink, std::string_view text) {
  if (!text.empty()) put(sink, text.data(), text.size());  // an empty view may hold no pointer
}
inline void put(OutputSink& sink, char c) {
  if (sink.used == sizeof sink.buffer) drainSink(sink);
  sink.buffer[sink.used++] = c;
}

// Ends the sink. With `keep`, the bytes are written out and a file is given its mode,
// synced and renamed over its final name; returns 0 or the errno of what failed (the file
// is then removed). Without `keep`, a file is removed and 0 returned. A target written
// directly is closed. A temporary file that cannot be removed keeps its name in
// sink.tempPath (else it is emptied), and its errno is returned when nothing failed before.
int closeSink(OutputSink& sink, bool keep);

// closeSink with its failure told on `err` as "PROGRAM: NAME: cannot be written: REASON"
// (NAME: the -o name, or null for standard output), and a temporary file left behind
// told by its name. Returns 0, or 2, the exit status of an output not written.
int finishSink(OutputSink& sink, bool keep, const char* program, const char* name, std::FILE* err);

// The same report for an open that failed; returns 2.
int reportUnwritableSink(const char* program, const char* name, int error, std::FILE* err);

// Whether the output name leads (links followed) to the same file, device and inode, as
// the descriptor `fd` is open on, or as the name `input` leads to: a run never writes
// over one of its inputs. A name not there yet leads to no input, and an input that
// cannot be looked at is left to the run's own report. Returns 0 with `same` set, or the
// errno of an output name that cannot be looked at.
int isSameFile(const char* output, int fd, bool& same);
int isSameFile(const char* output, const char* input, bool& same);

// The companions' standard output (stdio's `out`) flushed at the end of a run that wrote
// it; a failure (a full disk, a closed descriptor, a reader gone) is told on `err` as
// "PROGRAM: standard output: cannot be written: REASON". Returns 0, or 2.
int finishStandardOutput(const char* program, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace rio
