// Loading input files: the text, its padding, and the mapping of regular files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "input.h"

namespace hitsweep {
namespace {

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "input_test_" + name; }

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

// Sizes around the ends of pages: the padding starts within the file's last page, fills it
// exactly, or lies wholly past it.
TEST(LoadFile, TextAndPaddingAtEverySizeAroundAPage) {
  const std::size_t kSizes[] = {1,    63,   64,   4031, 4032, 4033, 4095, 4096,
                                4097, 8191, 8192, 8193, std::size_t{1} << 20};
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = TempPath("sized");
    const std::string bytes = Records(size);
    WriteFile(path, bytes);
    InputText text;
    std::string error;
    ASSERT_TRUE(LoadFile(path.c_str(), text, error)) << error;
    ASSERT_EQ(text.view(), bytes);
    const std::string padding(text.end(), InputText::kPadding);
    EXPECT_EQ(padding, "\nx" + std::string(InputText::kPadding - 2, '\0'));
    std::remove(path.c_str());
  }
}

TEST(LoadFile, OneFileIsMappedAtATime) {
  const std::string path = TempPath("twice");
  const std::string bytes = Records(10000);
  WriteFile(path, bytes);
  std::string error;
  auto first = std::make_unique<InputText>();
  ASSERT_TRUE(LoadFile(path.c_str(), *first, error)) << error;
  if (!first->mapped()) GTEST_SKIP() << "this build reads files instead of mapping them";
  InputText second;
  ASSERT_TRUE(LoadFile(path.c_str(), second, error)) << error;
  EXPECT_FALSE(second.mapped());
  EXPECT_EQ(second.view(), bytes);
  // A moved text keeps the mapping and its watch; once it is gone the next file is mapped.
  InputText moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(moved.mapped());
  EXPECT_EQ(moved.view(), bytes);
  moved = InputText{};
  InputText third;
  ASSERT_TRUE(LoadFile(path.c_str(), third, error)) << error;
  EXPECT_TRUE(third.mapped());
  EXPECT_EQ(third.view(), bytes);
  std::remove(path.c_str());
}

TEST(LoadFileDeathTest, FileCutShortWhileMappedEndsTheRunWithAMessage) {
  const std::string path = TempPath("cut");
  WriteFile(path, Records(std::size_t{1} << 20));
  {
    InputText probe;
    std::string error;
    ASSERT_TRUE(LoadFile(path.c_str(), probe, error)) << error;
    if (!probe.mapped()) GTEST_SKIP() << "this build reads files instead of mapping them";
  }
  EXPECT_EXIT(
      {
        InputText text;
        std::string error;
        if (!LoadFile(path.c_str(), text, error) || ::truncate(path.c_str(), 0) != 0) {
          std::_Exit(99);
        }
        volatile char first = *text.begin();
        (void)first;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(kRunFailed),
      "^hitsweep: cannot read '.*input_test_cut': the file was cut short while in use\n$");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace hitsweep
