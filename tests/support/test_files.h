// Scratch directories, small side files and captured standard error for tests.
#pragma once

#include <string>
#include <vector>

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

// A file's bytes (none when it cannot be read), and a file of exactly bytes.
std::vector<unsigned char> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// An output's bytes with the conversion's time in "history" blanked: the
// 20 characters before ": " and the command that the history records, so
// that outputs written in different seconds compare equal.
std::string without_conversion_time(std::string bytes, const std::string& command);

// The lines of text that begin with prefix, in order.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

// A file the build bundles (metadata.xml, global_attributes.txt), in the
// build tree's share/talvern named by $TALVERN_BINARY_DIR.
std::string bundled_file(const std::string& name);

// A minimal valid metadata XML file and an empty global-attributes file.
constexpr const char* kMinimalXml = "<metadata><levels/><variables/></metadata>\n";

// A scratch directory holding the two side files of a conversion,
// metadata.xml and globals.txt, by default the minimal ones.
struct SideFiles {
  TempDir dir;
  std::string xml = dir.file("metadata.xml");
  std::string globals = dir.file("globals.txt");
  explicit SideFiles(const std::string& xml_text = kMinimalXml,
                     const std::string& globals_text = "");
};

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
