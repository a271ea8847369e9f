// Scratch directories, small side files and captured standard error for tests.
#pragma once

#include <string>

namespace tv::testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);

// A minimal valid metadata XML file and an empty global-attributes file.
constexpr const char* kMinimalXml = "<metadata><levels/><variables/></metadata>\n";

// Runs fn and returns what it wrote to standard error.
template <typename Fn>
std::string capture_stderr(Fn&& fn);

}  // namespace tv::testing_support

#include <gtest/gtest.h>

template <typename Fn>
std::string tv::testing_support::capture_stderr(Fn&& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}
