// A file the simulator writes whole or not at all (a trace, a plot).
//
// A regular file, or a name nothing has yet, is written under a temporary
// name in the same directory ("NAME.tmp-PID") and renamed to its own name
// when complete: a run that is killed, crashes or fails to write leaves
// nothing under the name asked for (a killed run leaves its temporary file).
// A device or a pipe (a FIFO), and any name under /dev or /proc (/dev/stdout
// of a run whose output goes to a file), is written in place. The file is
// opened with large-file offsets: the 32-bit host writes past 2 GiB.
#pragma once

#include <stdio.h>

#include <string>

namespace sim {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // closes and removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file for writing; false with error() set when it cannot be
  // made (no such directory, no permission).
  bool Open(const std::string& path);
  FILE* stream() const { return stream_; }
  // Closes the stream and, when `complete`, gives the file its name. False
  // when `complete` is false (error() is left as it was), when the stream
  // cannot be closed or the file renamed (error() says why); a temporary
  // file is then removed.
  bool Commit(bool complete);

  // The name asked for (the file a symbolic link names, for a link).
  const std::string& path() const { return path_; }
  // The name written to until Commit: path() when written in place.
  const std::string& written_path() const { return in_place_ ? path_ : temporary_; }
  const std::string& error() const { return error_; }

 private:
  void Discard();

  std::string path_;
  std::string temporary_;
  bool in_place_ = false;
  FILE* stream_ = nullptr;
  std::string error_;
};

}  // namespace sim
