// A file written whole or not at all: its name appears when it is complete,
// an old file under the name survives a failed write, devices are written in
// place, and the 32-bit host writes past 2 GiB.
#include "sim/report/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/report/chrome_trace.h"
#include "sim/scenario/boot_runner.h"
#include "sim/testing/temp_dir.h"

namespace sim {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.exists();
  return n;
}

TEST(OutputFile, TheNameAppearsWhenTheFileIsComplete) {
  ScopedTempDir dir;
  const std::string path = dir.File("trace.json");
  OutputFile file;
  ASSERT_TRUE(file.Open(path)) << file.error();
  EXPECT_NE(file.written_path(), path);
  EXPECT_EQ(file.written_path().rfind(path + ".tmp-", 0), 0u) << file.written_path();
  fputs("{}\n", file.stream());
  EXPECT_FALSE(std::filesystem::exists(path)) << "no name before the file is complete";
  ASSERT_TRUE(file.Commit(true)) << file.error();
  EXPECT_EQ(Contents(path), "{}\n");
  EXPECT_EQ(FilesIn(dir.path()), 1u) << "the temporary file is gone";
}

TEST(OutputFile, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  ScopedTempDir dir;
  const std::string path = dir.File("trace.json");
  std::ofstream(path) << "the last run's trace";
  {
    OutputFile file;
    ASSERT_TRUE(file.Open(path));
    fputs("half a tr", file.stream());
    EXPECT_FALSE(file.Commit(false));
  }
  {
    OutputFile abandoned;  // a run that ends by an exception before Commit
    ASSERT_TRUE(abandoned.Open(path));
    fputs("half a tr", abandoned.stream());
  }
  EXPECT_EQ(Contents(path), "the last run's trace");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(OutputFile, ALinkKeepsPointingAtItsFileAndADeviceIsWrittenInPlace) {
  ScopedTempDir dir;
  const std::string target = dir.File("target.json"), link = dir.File("link.json");
  std::ofstream(target) << "old";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  OutputFile file;
  ASSERT_TRUE(file.Open(link));
  fputs("new", file.stream());
  ASSERT_TRUE(file.Commit(true)) << file.error();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Contents(target), "new");

  OutputFile device;
  ASSERT_TRUE(device.Open("/dev/null")) << device.error();
  EXPECT_EQ(device.written_path(), "/dev/null");
  fputs("nothing", device.stream());
  EXPECT_TRUE(device.Commit(true)) << device.error();

  // /dev/stdout of a run whose output goes to a file: that file (the one the
  // descriptor holds) gets the contents, not a new one under its name.
  const std::string out = dir.File("out.txt");
  FILE* held = fopen(out.c_str(), "w");
  ASSERT_NE(held, nullptr);
  OutputFile descriptor;
  ASSERT_TRUE(descriptor.Open("/dev/fd/" + std::to_string(fileno(held))));
  EXPECT_EQ(descriptor.written_path(), "/dev/fd/" + std::to_string(fileno(held)));
  fputs("through the descriptor", descriptor.stream());
  EXPECT_TRUE(descriptor.Commit(true)) << descriptor.error();
  struct stat by_name, by_descriptor;
  ASSERT_EQ(stat(out.c_str(), &by_name), 0);
  ASSERT_EQ(fstat(fileno(held), &by_descriptor), 0);
  EXPECT_EQ(by_name.st_ino, by_descriptor.st_ino) << "the file was replaced";
  fclose(held);
  EXPECT_EQ(Contents(out), "through the descriptor");

  OutputFile nowhere;
  EXPECT_FALSE(nowhere.Open(dir.File("no/such/dir/trace.json")));
  EXPECT_EQ(nowhere.error(), "No such file or directory");
}

// A trace past 2 GiB: the file is made sparse by moving its offset there
// before the trace is written, so the test writes some 1.5 MB. Without
// large-file offsets the writes fail with "File too large".
TEST(OutputFile, ATraceIsWrittenPast2GiB) {
  ScopedTempDir dir;
  const std::string path = dir.File("large.json");
  OutputFile file;
  ASSERT_TRUE(file.Open(path));
  constexpr off64_t kStart = (off64_t(1) << 31) + 4096;
  ASSERT_EQ(lseek64(fileno(file.stream()), kStart, SEEK_SET), kStart) << strerror(errno);
  BootRun run{Scenario()};
  ChromeTraceWriter writer(file.stream());
  run.machine().trace().set_sink(&writer);
  run.Run();
  run.machine().trace().set_sink(nullptr);
  EXPECT_TRUE(writer.Finish(run)) << writer.error();
  ASSERT_TRUE(file.Commit(true)) << file.error();
  struct stat64 info;
  ASSERT_EQ(stat64(path.c_str(), &info), 0);
  EXPECT_GT(info.st_size, kStart + 100000);
}

}  // namespace
}  // namespace sim
