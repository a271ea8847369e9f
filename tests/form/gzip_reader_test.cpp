// Reading gzip input at any offset: random and sequential reads against the
// original bytes, across restart points and members, and the refusal of
// damaged and cut streams.
#include "form/gzip_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace tv {
namespace {

using Bytes = std::vector<unsigned char>;

// Bytes that compress a little, like model fields: slowly varying words
// with noise in their low bits.
Bytes field_like_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  float level = 280.0f;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    level += static_cast<float>(static_cast<int>(random() % 9) - 4) * 0.0625f;
    std::memcpy(&bytes[i], &level, 4);
  }
  return bytes;
}

// One gzip member made with zlib.
Bytes gzip_member(const Bytes& data, int level) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&s, data.size()));
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Random reads, reads straddling every MiB, a sequential pass in pieces,
// steps back and the edges, each compared with the original.
void expect_reads_match(GzipReader& reader, const Bytes& original, const char* name) {
  ASSERT_EQ(reader.size(), original.size()) << name;
  std::mt19937 random(5);
  auto check = [&](std::uint64_t offset, std::size_t n) {
    Bytes got(n, 0xEE);
    ASSERT_TRUE(reader.read(offset, n, got.data())) << name << " at " << offset << " for " << n;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), original.begin() + offset))
        << name << " at " << offset << " for " << n;
  };
  for (int k = 0; k < 60; ++k) {
    const std::uint64_t offset = random() % original.size();
    check(offset, std::min<std::size_t>(random() % 300000, original.size() - offset));
  }
  for (std::uint64_t mib = 1; (mib << 20) + 50 < original.size(); ++mib) {
    check((mib << 20) - 70000, 70050);
  }
  for (std::uint64_t at = 0; at < original.size(); at += 100000) {
    check(at, std::min<std::size_t>(100000, original.size() - at));
  }
  // Forward, then a little back (as a record's words are read after its
  // trailing marker), and back past the last 32 KiB inflated.
  for (std::uint64_t at = 0; at + 70000 < original.size(); at += 250000) {
    check(at + 300, 8);
    check(at, 260);
    check(at + 200, 1000);
    check(at + 40000, 8);
    check(at + 6000, 4);
  }
  check(0, original.size());
  check(original.size() - 1, 1);
  unsigned char byte;
  EXPECT_TRUE(reader.read(original.size(), 0, &byte)) << name;
  EXPECT_FALSE(reader.read(original.size(), 1, &byte)) << name;
  EXPECT_FALSE(reader.read(original.size() - 1, 2, &byte)) << name;
  EXPECT_FALSE(reader.read(~std::uint64_t{0}, 1, &byte)) << name;
}

// Reads inflate on the reader's own threads, several stretches ahead, or
// with one thread on the caller's: TALVERN_THREADS as each row sets it
// while the reader opens.
class ScopedThreads {
 public:
  explicit ScopedThreads(const char* threads) {
    const char* saved = std::getenv("TALVERN_THREADS");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    setenv("TALVERN_THREADS", threads, 1);
  }
  ~ScopedThreads() {
    if (had_) {
      setenv("TALVERN_THREADS", saved_.c_str(), 1);
    } else {
      unsetenv("TALVERN_THREADS");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

const char* const kThreadCounts[] = {"1", "3", "16"};

TEST(GzipReader, ReadsMatchTheOriginal) {
  for (const char* threads : kThreadCounts) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ScopedThreads scoped(threads);
    testing_support::TempDir dir;
    const Bytes original = field_like_bytes(6u << 20, 1);
    const std::string path = dir.file("field.gz");
    write_bytes(path, gzip_member(original, 6));
    std::optional<GzipReader> reader = open_gzip(path);
    ASSERT_TRUE(reader.has_value());
    EXPECT_GE(reader->restart_points(), 5u) << "about one a MiB";
    EXPECT_LE(reader->restart_points(), 7u);
    // The reader keeps its own descriptor: the name can go.
    std::remove(path.c_str());
    expect_reads_match(*reader, original, "one member");
    // Moved readers go on reading.
    GzipReader moved = std::move(*reader);
    expect_reads_match(moved, original, "moved");
  }
}

TEST(GzipReader, ConcatenatedMembers) {
  for (const char* threads : kThreadCounts) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ScopedThreads scoped(threads);
    testing_support::TempDir dir;
    const Bytes a = field_like_bytes(2500000, 2), b = field_like_bytes(1800000, 3);
    const Bytes c = field_like_bytes(40000, 4);
    Bytes file = gzip_member(a, 1);
    for (const Bytes& m : {gzip_member({}, 6), gzip_member(b, 0), gzip_member(c, 9)}) {
      file.insert(file.end(), m.begin(), m.end());
    }
    Bytes original = a;
    original.insert(original.end(), b.begin(), b.end());
    original.insert(original.end(), c.begin(), c.end());
    const std::string path = dir.file("members.gz");
    write_bytes(path, file);
    std::optional<GzipReader> reader = open_gzip(path);
    ASSERT_TRUE(reader.has_value());
    EXPECT_GE(reader->restart_points(), 3u);
    expect_reads_match(*reader, original, "members");
  }
}

TEST(GzipReader, DamagedOrCutStreamsAreRefused) {
  testing_support::TempDir dir;
  const Bytes whole = gzip_member(field_like_bytes(1500000, 6), 6);
  const Bytes second = gzip_member(field_like_bytes(1000, 7), 6);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  auto cut = [&](std::size_t size) { return Bytes(whole.begin(), whole.begin() + size); };
  auto flipped = [&](std::size_t at) {
    Bytes b = whole;
    b[at] ^= 0x55;
    return b;
  };
  Bytes second_cut = whole;
  second_cut.insert(second_cut.end(), second.begin(), second.begin() + second.size() / 2);
  Bytes trailing_garbage = whole;
  trailing_garbage.insert(trailing_garbage.end(), {'P', 'K', 3, 4});
  const Case cases[] = {
      {"cut in half", cut(whole.size() / 2)},
      {"cut in the trailer", cut(whole.size() - 1)},
      {"cut in the header", cut(5)},
      {"damaged data", flipped(whole.size() / 2)},
      {"damaged check value", flipped(whole.size() - 6)},
      {"second member cut", second_cut},
      {"not gzip after a member", trailing_garbage},
      {"not gzip", Bytes(4000, 'x')},
      {"empty", Bytes()},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("bad.gz");
    write_bytes(path, c.bytes);
    EXPECT_FALSE(open_gzip(path).has_value()) << c.name;
  }
  EXPECT_FALSE(open_gzip(dir.file("absent.gz")).has_value());
  EXPECT_FALSE(open_gzip(dir.path()).has_value()) << "a directory";
}

TEST(GzipReader, Magic) {
  const unsigned char gz[] = {0x1F, 0x8B, 0x08};
  EXPECT_TRUE(has_gzip_magic(gz, 3));
  EXPECT_FALSE(has_gzip_magic(gz, 1));
  const unsigned char pp[] = {0x00, 0x00, 0x01, 0x00};
  EXPECT_FALSE(has_gzip_magic(pp, 4));
}

}  // namespace
}  // namespace tv
