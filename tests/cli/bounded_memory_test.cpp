// Small inputs whose headers claim enormous sizes are refused, naming the
// field and its grid, before anything is allocated for them. The program
// runs with its memory limited, so a regression fails instead of taking the
// machine's memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "form/lookup_words.h"
#include "tests/cli/run_program.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/test_files.h"
#include "tests/support/wgdos_encoder.h"

namespace {

using tv::cli_test::in_directory;
using tv::cli_test::ProgramResult;
using tv::cli_test::run_program;
using tv::cli_test::RunOptions;
using tv::fixture::FixtureEntry;
using tv::fixture::FixtureFile;
using tv::fixture::ModelForm;
using tv::fixture::Packing;
using tv::testing_support::TempDir;

constexpr std::int32_t kSide = 32767;

// A WGDOS stream of kSide rows of kSide columns, every row a constant of
// zero bits: about 256 KiB that decode to 4 GiB.
std::vector<std::uint32_t> constant_rows(const FixtureEntry&) {
  std::vector<std::uint32_t> one =
      tv::fixture::encode_wgdos(1, kSide, std::vector<float>(kSide, 0.0f), -10, -1.0e30f);
  std::vector<std::uint32_t> words(one.begin(), one.begin() + 3);
  words[2] = static_cast<std::uint32_t>(kSide) << 16 | static_cast<std::uint32_t>(kSide);
  for (std::int32_t r = 0; r < kSide; ++r) words.insert(words.end(), one.begin() + 3, one.end());
  words[0] = static_cast<std::uint32_t>(words.size());
  return words;
}

void write_case(const std::string& name, const std::string& path) {
  using tv::LBNPT;
  using tv::LBROW;
  const ModelForm pp = tv::fixture::model_form(ModelForm::pp_file, 4, true);
  FixtureFile file;
  if (name == "wgdos") {
    // The entry's own values are one; its grid is the stream's.
    file.add(tv::fixture::make_entry(1, 1).override_word(LBROW, kSide).override_word(LBNPT, kSide));
    tv::fixture::Encoders encoders;
    encoders.wgdos = constant_rows;
    tv::fixture::write_model_form(file, path, pp, {{0, Packing::wgdos}}, encoders);
  } else if (name == "gzip") {
    // The header's grid alone decides: the data need not be there.
    file.add(tv::fixture::make_entry(4, 5).override_word(LBROW, 16384).override_word(LBNPT, 16384));
    tv::fixture::write_model_form(file, path,
                                  tv::fixture::model_form(ModelForm::pp_file, 4, true, 4, true));
  } else if (name == "no rows") {
    file.add(tv::fixture::make_entry(4, 5).override_word(LBROW, 0));
    tv::fixture::write_model_form(file, path, pp);
  } else {  // a sparse file whose header declares 16,000,000 lookup entries
    file.add(tv::fixture::make_entry(4, 5));
    tv::fixture::write_fixture(file, path);
    std::vector<unsigned char> bytes = tv::testing_support::read_bytes(path);
    bytes.resize(256 * 4);
    const auto put = [&bytes](int n, std::int32_t value) {
      for (int b = 0; b < 4; ++b)
        bytes[(n - 1) * 4 + b] = static_cast<unsigned char>(value >> 8 * b);
    };
    const std::int64_t declared = 16000000;
    put(152, static_cast<std::int32_t>(declared));
    put(160, static_cast<std::int32_t>(257 + declared * 64));
    tv::testing_support::write_bytes(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), (257 + declared * 64) * 4 + 4096), 0);
  }
}

TEST(BoundedMemory, HeadersThatClaimTooMuchAreRefusedBeforeAnythingIsAllocated) {
  const struct {
    const char* name;
    const char* line;  // after "Error: Input file: NAME "
  } kCases[] = {
      {"wgdos",
       "field 1 has a grid of 32767 rows x 32767 columns, more values than the 67108864 "
       "that one field may hold."},
      {"gzip",
       "field 1 has a grid of 16384 rows x 16384 columns, more values than the 67108864 "
       "that one field may hold."},
      {"no rows", "field 1 has a grid of 0 rows x 5 columns, which holds no values."},
      {"entries", "declares 16000000 lookup entries, more than the 1048576 that can be read."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_case(c.name, dir.file("in.pp"));
    RunOptions options = in_directory(dir.path());
    options.time_limit = std::chrono::seconds(60);
    options.memory_limit_mib = 256;
    const ProgramResult r = run_program({"convert", "-q", "in.pp"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("Error: Input file: in.pp ") + c.line + "\n");
    const ProgramResult info = run_program({"info", "in.pp"}, options);
    EXPECT_EQ(info.exit_status, 1);
    EXPECT_EQ(info.err, std::string("Error: Input file: in.pp ") + c.line + "\n");
  }
}

}  // namespace
