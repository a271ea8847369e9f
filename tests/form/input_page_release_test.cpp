// Handing the pages of the input mapping back: they leave the process's
// resident memory, the words still read the same, and nothing outside the
// mapping or outside a release scope is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "form/input_bytes.h"
#include "form/input_form.h"
#include "form/model_form.h"
#include "form/own_form.h"
#include "tests/support/model_form_writer.h"
#include "tests/support/test_files.h"

namespace tv {
namespace {

using testing_support::TempDir;

constexpr std::size_t kWords = 1 << 20;  // 4 MiB

// Resident kilobytes of the mapping that starts at address, from the
// kernel's account of this process's mappings.
long resident_kb(const void* address) {
  std::ifstream maps("/proc/self/smaps");
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool in_mapping = false;
  while (std::getline(maps, line)) {
    // A mapping's first line starts with its address range; the lines of
    // its figures start with a name.
    unsigned long long first = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &first, &end) == 2) {
      in_mapping = first == start;
      continue;
    }
    long kb = 0;
    if (in_mapping && std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) return kb;
  }
  return -1;
}

struct MappedWords {
  TempDir dir;
  MappedFile mapped;
  const std::uint32_t* words = nullptr;

  MappedWords() {
    std::vector<std::uint32_t> values(kWords);
    for (std::size_t i = 0; i < kWords; ++i)
      values[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::string path = dir.file("input.ff");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * 4));
    std::optional<MappedFile> opened = map_input_file(path);
    EXPECT_TRUE(opened.has_value());
    mapped = std::move(*opened);
    words = reinterpret_cast<const std::uint32_t*>(mapped.bytes().data);
  }

  // Reads every word, so every page is resident; true when all are as written.
  bool read_all() const {
    bool same = true;
    for (std::size_t i = 0; i < kWords; ++i) {
      same = same && words[i] == static_cast<std::uint32_t>(i * 2654435761u);
    }
    return same;
  }
};

TEST(InputPageRelease, ReleasedPagesLeaveAndReadTheSameAgain) {
  MappedWords input;
  ASSERT_TRUE(input.read_all());
  ASSERT_GE(resident_kb(input.words), 4000);
  {
    const InputPageRelease release(input.mapped.bytes());
    release_input_pages(input.words, kWords * 4);
    EXPECT_EQ(resident_kb(input.words), 0);
  }
  EXPECT_TRUE(input.read_all());
}

TEST(InputPageRelease, SmallPiecesThatContinueOneAnotherGoInBatches) {
  MappedWords input;
  ASSERT_TRUE(input.read_all());
  const InputPageRelease release(input.mapped.bytes());
  // Pieces of 1000 bytes, each starting where the last ended: only the last
  // batch, under 1 MiB, may stay.
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.words);
  for (std::size_t at = 0; at < kWords * 4; at += 1000) {
    release_input_pages(bytes + at, std::min<std::size_t>(1000, kWords * 4 - at));
  }
  EXPECT_LE(resident_kb(input.words), 1024 + 4);
  EXPECT_TRUE(input.read_all());
}

TEST(InputPageRelease, NothingHappensOutsideAScopeOrOutsideTheMapping) {
  MappedWords input;
  ASSERT_TRUE(input.read_all());
  const long resident = resident_kb(input.words);
  release_input_pages(input.words, kWords * 4);  // no scope
  EXPECT_EQ(resident_kb(input.words), resident);

  // Memory of the process's own must never be dropped: it would read as zeros.
  std::vector<std::uint32_t> own(kWords, 7);
  {
    const InputPageRelease release(input.mapped.bytes());
    release_input_pages(own.data(), own.size() * 4);
  }
  EXPECT_EQ(own, std::vector<std::uint32_t>(kWords, 7));
  EXPECT_EQ(resident_kb(input.words), resident);
}

// The headers of a PP file lie all through it; the system maps whole runs of
// pages around each one read, so the walk over them hands back what it passes.
TEST(InputPageRelease, ThePpHeaderWalkHandsBackThePagesItPasses) {
  TempDir dir;
  fixture::FixtureFile file;
  constexpr std::int32_t kSide = 256;  // 256 KiB a field, 16 MiB in all
  for (int k = 0; k < 64; ++k) {
    file.add(fixture::make_entry(kSide, kSide).values(std::vector<float>(kSide * kSide, 1.0f * k)));
  }
  fixture::ModelForm form;
  form.kind = fixture::ModelForm::pp_file;
  form.word_bytes = 4;
  const std::string path = fixture::write_model_form(file, dir.file("input.pp"), form);
  InputBytes input;
  ASSERT_EQ(open_input_bytes(path, input), InputOpening::opened);
  ASSERT_TRUE(input.mapped.has_value());
  const FileBytes bytes = input.mapped->bytes();
  // Every page resident first, as the system's mapping around each read may make them.
  volatile unsigned char sink = 0;
  for (std::size_t i = 0; i < bytes.size; i += 4096) sink = sink + bytes.data[i];
  ASSERT_GE(resident_kb(bytes.data), 16000);

  const InputPageRelease release(bytes);
  InputForm detected;
  ASSERT_EQ(detect_input_form(input, detected), FormDetection::detected);
  ModelFile model;
  Refusal refusal;
  ASSERT_TRUE(read_model_file(input, detected, model, refusal));
  EXPECT_EQ(model.fields.size(), 64u);
  // What may stay: the last batch, under 1 MiB, and what the system maps
  // around the reads after the walk; a small part of the 16 MiB.
  EXPECT_LE(resident_kb(bytes.data), 4096);
}

}  // namespace
}  // namespace tv
