#include "sim/report/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

// Without large-file offsets a 32-bit process's writes stop at 2 GiB with
// "File too large"; every file here is opened with them.
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_LARGEFILE | O_CLOEXEC;

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path) {
  Discard();
  error_.clear();
  path_ = path;
  in_place_ = false;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // The file the link names gets the new contents; the link stays.
    char target[PATH_MAX];
    if (realpath(path.c_str(), target) != nullptr) path_ = target;
  }
  // A device, or a process's open file by its /dev/fd or /proc name (a
  // rename would leave the descriptor on the old file), is written in place.
  const bool device_name = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
  int fd = -1;
  if (device_name || (stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) {
    path_ = path;
    in_place_ = true;
    fd = open(path_.c_str(), kWriteFlags | O_TRUNC, 0666);
  } else {
    // A name of this process's own, beside the file: the rename stays in
    // one directory (one file system) and replaces the old file at once.
    const std::string stem = path_ + ".tmp-" + std::to_string(getpid());
    for (int n = 0; n < 100 && fd < 0; ++n) {
      temporary_ = n == 0 ? stem : stem + "-" + std::to_string(n);
      fd = open(temporary_.c_str(), kWriteFlags | O_EXCL, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd >= 0) stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    error_ = strerror(errno);
    if (fd >= 0) close(fd);
    if (!in_place_ && fd >= 0) unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Commit(bool complete) {
  if (stream_ == nullptr) return false;
  const int closed = fclose(stream_);
  stream_ = nullptr;
  if (closed != 0 && complete) {
    error_ = strerror(errno);
    complete = false;
  }
  if (complete && !in_place_ && rename(temporary_.c_str(), path_.c_str()) != 0) {
    error_ = strerror(errno);
    complete = false;
  }
  if (!complete) {
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!in_place_ && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace sim
