/*
 * Exercises the file readers on real files in a temporary directory that the fixture creates
 * before each test and removes after it. The cases cover exact bytes, refused file types and
 * paths, a missing file and strict UTF-8.
 */
#include "vemo_core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vemo_core/errors.hpp"
#include "vemo_testing/errors.hpp"

namespace vemo_core {
namespace {

class ReadRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("vemo_files_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ReadRegularFile, ReadsTheWholeFileBytesAsTheyAre) {
  // The explicit length 7 keeps the NUL and what follows it, where a plain C string would stop
  // after "PNG". With 200000 more bytes the content exceeds the reader's 65536-byte buffer, so it
  // takes at least four reads to collect.
  const std::string content = std::string("\x89PNG\0\r\n", 7) + std::string(200000, 'x');
  const auto path = dir_ / "a.bin";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(read_regular_file(path.string()), content);
}

TEST_F(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {fifo.string(), "Not a regular file"},  // would wait for a writer for ever
      {"/dev/zero", "Not a regular file"},    // would never end
      {dir_.string(), "Is a directory"},
      {(dir_ / "missing").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    // The missing file is a FileNotFoundError, which derives from OSError and so fits the same
    // check.
    EXPECT_EQ(vemo_testing::message_of<OSError>([&] { read_regular_file(c.path); }), c.message) << c.path;
  }
}

TEST_F(ReadRegularFile, RefusesAPathWithAnEmbeddedNul) {
  // This file must exist: cut at the NUL, the path below would name it, and without the check the
  // read would succeed.
  const auto path = dir_ / "a";
  std::ofstream(path) << "x";
  const std::string with_nul = path.string() + std::string("\0.png", 5);
  EXPECT_EQ(vemo_testing::message_of<ValueError>([&] { read_regular_file(with_nul); }), "embedded null byte");
}

TEST_F(ReadRegularFile, MissingFileIsFileNotFound) {
  EXPECT_THROW(read_regular_file((dir_ / "missing").string()), FileNotFoundError);
}

TEST_F(ReadRegularFile, Utf8FileIsCheckedStrictlyAndKeepsItsByteOrderMark) {
  const auto good = dir_ / "good.json";
  std::ofstream(good, std::ios::binary) << "\xEF\xBB\xBF{}";
  EXPECT_EQ(read_utf8_file(good.string()), "\xEF\xBB\xBF{}");
  const auto bad = dir_ / "bad.json";
  // The byte 0xFF cannot occur in UTF-8, so the file is refused although its JSON structure is
  // complete.
  std::ofstream(bad, std::ios::binary) << "{\"a\": \"\xFF\"}";
  EXPECT_THROW(read_utf8_file(bad.string()), UnicodeError);
}

}  // namespace
}  // namespace vemo_core
