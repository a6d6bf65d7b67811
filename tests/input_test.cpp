// Loading input files: the text, its padding, and a private copy that the file cannot change.
#include "input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace hitsweep {
namespace {

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "input_test_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `size` bytes of hit records, the last one cut where the size ends.
std::string Records(std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += "name seq + 100 200 2.9e-151\n";
  bytes.resize(size);
  return bytes;
}

// Sizes around the ends of pages and of the read block: the padding starts within the last page,
// fills it exactly, or lies wholly past it.
TEST(LoadFile, TextAndPaddingAtEverySizeAroundAPage) {
  const std::size_t kSizes[] = {1,    63,   64,   65,   4031, 4032, 4033,
                                4095, 4096, 4097, 8191, 8192, 8193, std::size_t{1} << 20};
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = TempPath("sized");
    const std::string bytes = Records(size);
    WriteFile(path, bytes);
    InputText text;
    Error error;
    ASSERT_TRUE(LoadFile(path.c_str(), text, error)) << ErrorMessage(error);
    ASSERT_EQ(text.view(), bytes);
    const std::string padding(text.end(), InputText::kPadding);
    EXPECT_EQ(padding, "\nx" + std::string(InputText::kPadding - 2, '\0'));
    std::remove(path.c_str());
  }
}

TEST(LoadFile, TextIsAPrivateCopy) {
  const std::string path = TempPath("private");
  const std::string bytes = Records(100000);
  WriteFile(path, bytes);
  InputText text;
  Error error;
  ASSERT_TRUE(LoadFile(path.c_str(), text, error)) << ErrorMessage(error);
  // Rewritten in place, then cut short: the text read stays as it was.
  WriteFile(path, std::string(bytes.size(), 'z'));
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  EXPECT_EQ(text.view(), bytes);
  std::remove(path.c_str());
}

void Append(void* path) {
  std::ofstream(static_cast<const char*>(path), std::ios::binary | std::ios::app) << "more\n";
}

void Truncate(void* path) { (void)!::truncate(static_cast<const char*>(path), 5); }

void Touch(void* path) {
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  (void)!::utimensat(AT_FDCWD, static_cast<const char*>(path), times, 0);
}

TEST(LoadOpenFile, AFileChangedWhileItIsReadIsRefused) {
  void (*const changes[])(void*) = {Append, Truncate, Touch};
  for (const auto change : changes) {
    const std::string path = TempPath("changed");
    WriteFile(path, Records(5000));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    InputText text;
    Error error;
    EXPECT_FALSE(LoadOpenFile(fd, "hits.txt", text, error,
                              {.after_read = change, .context = const_cast<char*>(path.c_str())}));
    EXPECT_EQ(ErrorMessage(error), "hitsweep: hits.txt: the file changed while it was read");
    ::close(fd);
    std::remove(path.c_str());
  }
}

TEST(LoadFile, FailuresNameTheFile) {
  InputText text;
  Error error;
  EXPECT_FALSE(LoadFile("/nonexistent/hits.txt", text, error));
  EXPECT_EQ(ErrorMessage(error),
            "hitsweep: cannot open '/nonexistent/hits.txt': No such file or directory");
  EXPECT_FALSE(LoadFile("/", text, error));
  EXPECT_EQ(ErrorMessage(error), "hitsweep: cannot read '/': Is a directory");
}

}  // namespace
}  // namespace hitsweep
