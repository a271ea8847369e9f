// The data variables' bytes written straight into a classic or 64-bit-offset
// file: its header read back, the values turned big-endian in vector lanes
// and sent in large blocks.
//
// The classic formats are a published, fixed layout. The library defines
// the file and chooses every offset; only the values are written here, at
// the offsets its header holds, never at offsets worked out by other rules.
#include "writer/direct_data.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace tv {

namespace {

// The tags and types of the header, as the format defines them.
constexpr std::uint32_t kAbsent = 0;
constexpr std::uint32_t kDimensionTag = 0x0A;
constexpr std::uint32_t kVariableTag = 0x0B;
constexpr std::uint32_t kAttributeTag = 0x0C;
constexpr int kByte = 1, kChar = 2, kShort = 3, kInt = 4, kFloat = 5, kDouble = 6;

// Reads the header's big-endian words; ok turns false when a read runs past
// the bytes.
struct HeaderReader {
  const unsigned char* bytes;
  std::size_t size;
  std::size_t at = 0;
  bool ok = true;

  // Once ok is false each further read returns 0 without moving, so a caller may read several
  // fields and test ok once. The bytes 00 00 01 02 give 258.
  std::uint64_t word(std::size_t width) {
    if (!ok || size - at < width) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    at += width;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(word(4)); }
  // n bytes and the padding to four that follows them.
  void skip_padded(std::uint64_t n) {
    // Five bytes take up eight. For n close to the 64-bit limit n + 3 wraps to a small number,
    // which the test padded < n catches.
    const std::uint64_t padded = (n + 3) / 4 * 4;
    if (!ok || padded < n || size - at < padded) {
      ok = false;
      return;
    }
    at += static_cast<std::size_t>(padded);
  }
  void skip_name() { skip_padded(u32()); }
};

// A list's tag and count; absent lists have the tag 0 and count 0.
bool list_head(HeaderReader& in, std::uint32_t tag, std::uint32_t& count) {
  const std::uint32_t found = in.u32();
  count = in.u32();
  if (!in.ok) return false;
  // Any other tag, or an absent tag with a nonzero count, is malformed; in.ok is then still true,
  // so the caller can tell it from a header cut short.
  return (found == tag) || (found == kAbsent && count == 0);
}

// Attribute values are stepped over, not kept: three shorts are 6 bytes and skip 8. A type of
// unknown width ends the parse, as the start of the next attribute could not be found.
bool skip_attributes(HeaderReader& in) {
  std::uint32_t count = 0;
  if (!list_head(in, kAttributeTag, count)) return false;
  for (std::uint32_t i = 0; i < count && in.ok; ++i) {
    in.skip_name();
    const std::size_t width = external_size(static_cast<int>(in.u32()));
    const std::uint32_t n = in.u32();
    if (width == 0) return false;
    in.skip_padded(std::uint64_t{n} * width);
  }
  return in.ok;
}

// The product of the variable's dimension lengths after the record
// dimension, or of all of them, times the size of one value.
bool value_bytes(const ClassicLayout& layout, const ClassicVariable& variable,
                 std::uint64_t& bytes) {
  // A float variable of one level, 73 rows and 96 columns in records gives 4 * 1 * 73 * 96 = 28032
  // bytes per record. The ids come from the file, so each is checked before it indexes the
  // lengths.
  bytes = external_size(variable.type);
  for (std::size_t d = layout.in_records(variable) ? 1 : 0; d < variable.dimension_ids.size();
       ++d) {
    const std::int32_t id = variable.dimension_ids[d];
    if (id < 0 || static_cast<std::size_t>(id) >= layout.dimension_lengths.size()) return false;
    bytes *= layout.dimension_lengths[static_cast<std::size_t>(id)];
  }
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute compiles this function alone for AVX2, so it may run only after has_avx2()
// has said yes. It handles whole 32-byte steps and returns the bytes done; the caller's scalar
// loop takes the rest.
__attribute__((target("avx2"))) std::size_t swap_avx2(const unsigned char* from, std::size_t bytes,
                                                      unsigned char* to, const __m256i order) {
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_shuffle_epi8(v, order));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t swap_32_avx2(const unsigned char* from,
                                                         std::size_t bytes, unsigned char* to) {
  // The byte shuffle works within each 16-byte half of the register, so the same 16 indices are
  // given twice.
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return swap_avx2(from, bytes, to, order);
}

__attribute__((target("avx2"))) std::size_t swap_16_avx2(const unsigned char* from,
                                                         std::size_t bytes, unsigned char* to) {
  const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                         3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  return swap_avx2(from, bytes, to, order);
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
#endif

}  // namespace

// 0 marks a type the format does not define here; the header parser refuses such a type instead of
// computing with it.
std::size_t external_size(int type) {
  switch (type) {
    case kByte:
    case kChar:
      return 1;
    case kShort:
      return 2;
    case kInt:
    case kFloat:
      return 4;
    case kDouble:
      return 8;
    default:
      return 0;
  }
}

// There are three outcomes: a layout; nothing with truncated set, where more bytes may help; and
// nothing with truncated clear, where the header is malformed or of another format and reading on
// is useless.
std::optional<ClassicLayout> parse_classic_header(const unsigned char* bytes, std::size_t size,
                                                  bool& truncated) {
  truncated = false;
  HeaderReader in{bytes, size};
  auto fail = [&]() -> std::optional<ClassicLayout> {
    truncated = !in.ok;
    return std::nullopt;
  };
  if (size < 4) {
    truncated = true;
    return std::nullopt;
  }
  if (bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F' || (bytes[3] != 1 && bytes[3] != 2)) {
    return std::nullopt;
  }
  // The fourth byte selects the width of each variable's begin offset: 4 bytes in the classic
  // format, 8 in the 64-bit-offset one. The other header words read here are 4 bytes in both.
  const std::size_t offset_width = bytes[3] == 1 ? 4 : 8;
  in.at = 4;
  const std::uint32_t record_count = in.u32();

  ClassicLayout layout;
  layout.record_count = record_count;
  std::uint32_t count = 0;
  if (!list_head(in, kDimensionTag, count)) return fail();
  // Testing in.ok on each turn stops a large count from growing the vector after the bytes have
  // run out.
  for (std::uint32_t i = 0; i < count && in.ok; ++i) {
    in.skip_name();
    const std::uint32_t length = in.u32();
    // A stored length of 0 marks the record dimension, whose real length is the record count.
    if (length == 0 && layout.record_dimension < 0) {
      layout.record_dimension = static_cast<std::int32_t>(i);
    }
    layout.dimension_lengths.push_back(length);
  }
  if (!in.ok || !skip_attributes(in)) return fail();

  if (!list_head(in, kVariableTag, count)) return fail();
  std::uint64_t record_variables = 0;
  std::uint64_t padded_record_bytes = 0;
  for (std::uint32_t i = 0; i < count && in.ok; ++i) {
    ClassicVariable variable;
    in.skip_name();
    const std::uint32_t rank = in.u32();
    for (std::uint32_t d = 0; d < rank && in.ok; ++d) {
      variable.dimension_ids.push_back(static_cast<std::int32_t>(in.u32()));
    }
    if (!in.ok || !skip_attributes(in)) return fail();
    variable.type = static_cast<int>(in.u32());
    const std::uint32_t vsize = in.u32();
    variable.begin = in.word(offset_width);
    if (!in.ok) return fail();
    // This comes after the in.ok test because a read past the end also yields type 0, which must
    // count as truncated and not as an unknown type.
    if (external_size(variable.type) == 0) return std::nullopt;
    layout.variables.push_back(std::move(variable));
    if (layout.in_records(layout.variables.back())) {
      ++record_variables;
      // Each record holds one slice of every record variable, so the sum of their sizes is the
      // distance from one record to the next.
      padded_record_bytes += vsize;
    }
  }
  if (!in.ok) return fail();
  layout.record_bytes = padded_record_bytes;
  // The format packs the records of a sole record variable without padding.
  if (record_variables == 1) {
    // Three shorts per record then take 6 bytes, not the 8 that vsize counts, so the stride is
    // worked out again from the dimensions.
    for (const ClassicVariable& variable : layout.variables) {
      if (layout.in_records(variable) && !value_bytes(layout, variable, layout.record_bytes)) {
        return std::nullopt;
      }
    }
  }
  // Only the check matters here: a layout that is returned has no dimension id out of range.
  for (const ClassicVariable& variable : layout.variables) {
    std::uint64_t ignored = 0;
    if (!value_bytes(layout, variable, ignored)) return std::nullopt;
  }
  return layout;
}

// The bytes are reversed unconditionally, which presumes a little-endian host. With AVX2, ten
// values (40 bytes) go as one 32-byte step and two turns of the scalar loop; without it, i stays 0
// and the loop does them all. Neither pointer needs alignment.
void copy_big_endian_32(const void* from, std::size_t n, unsigned char* to) {
  const auto* source = static_cast<const unsigned char*>(from);
  std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) i = swap_32_avx2(source, n * 4, to);
#endif
  for (; i < n * 4; i += 4) {
    to[i] = source[i + 3];
    to[i + 1] = source[i + 2];
    to[i + 2] = source[i + 1];
    to[i + 3] = source[i];
  }
}

void copy_big_endian_16(const void* from, std::size_t n, unsigned char* to) {
  const auto* source = static_cast<const unsigned char*>(from);
  std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) i = swap_16_avx2(source, n * 2, to);
#endif
  for (; i < n * 2; i += 2) {
    to[i] = source[i + 1];
    to[i + 1] = source[i];
  }
}

// The thread is joined before the descriptor it writes to is closed. Blocks already queued are
// still written, but the one being filled is not, so finish() must be called to keep all the data.
DirectOutput::~DirectOutput() {
  stop_writing();
  if (fd_ >= 0) ::close(fd_);
}

bool DirectOutput::open(int fd) {
  // A duplicate descriptor lets this object close its own without closing the caller's. The two
  // share one file position, which pread and pwrite neither use nor move.
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return false;
  struct stat status;
  if (fstat(fd_, &status) != 0) return false;
  const auto file_size = static_cast<std::size_t>(status.st_size);
  // The header is read in growing pieces until it parses: it ends where
  // the first variable begins, which only the header says.
  std::vector<unsigned char> header;
  // The sizes tried are 64 KiB, 256 KiB, 1 MiB and so on, capped at the file's length.
  for (std::size_t want = 64 * 1024;; want *= 4) {
    const std::size_t size = want < file_size ? want : file_size;
    header.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = pread(fd_, header.data() + got, size - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    bool truncated = false;
    std::optional<ClassicLayout> layout = parse_classic_header(header.data(), size, truncated);
    if (layout) {
      layout_ = std::move(*layout);
      break;
    }
    // More bytes help only a header that was cut short, and only while the file has more to give.
    if (!truncated || size == file_size) return false;
  }
  filling_.bytes.resize(kBlockBytes);
  blocks_made_ = 1;
  // The writing thread returns blocks here without allocating.
  free_.reserve(kBlockCount + 1);
  return true;
}

// Runs on the writing thread, or on the caller's when there is none. A short write goes on from
// where it stopped; after a failure, later blocks are dropped unwritten.
void DirectOutput::write_block(const Block& block) {
  std::size_t sent = 0;
  while (sent < block.used && !failed_) {
    const ssize_t n = pwrite(fd_, block.bytes.data() + sent, block.used - sent,
                             static_cast<off_t>(block.offset + sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int expected = 0;
      // The exchange succeeds only while the number is still 0, so the first error is the one
      // kept. A write of zero bytes sets no errno and is recorded as a full disk.
      error_number_.compare_exchange_strong(expected, n < 0 ? errno : ENOSPC);
      failed_ = true;
    }
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
}

void DirectOutput::write_sent_blocks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // One condition serves both directions, blocks sent and blocks freed. Stopping ends the loop
    // only once the queue is empty, so everything handed over before stop_writing() is still dealt
    // with.
    changed_.wait(lock, [this] { return !sent_.empty() || stopping_; });
    if (sent_.empty()) return;
    Block block = std::move(sent_.front());
    sent_.pop_front();
    // The lock is released during the write so that the putting thread can queue or take blocks
    // meanwhile.
    lock.unlock();
    write_block(block);
    lock.lock();
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

// Hands the filled block on and leaves an empty one in filling_. The thread starts at the first
// call that needs it; if the system refuses one, blocks are written here instead.
bool DirectOutput::send() {
  if (filling_.used == 0) return !failed_;
  // Taken before the block is moved away, since filling_ no longer describes it afterwards.
  const std::uint64_t next_offset = filling_.offset + filling_.used;
  if (!writer_.joinable() && !no_thread_) {
    try {
      writer_ = std::thread([this] { write_sent_blocks(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
  }
  if (!writer_.joinable()) {
    write_block(filling_);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_.push_back(std::move(filling_));
    changed_.notify_all();
    // New blocks are made only while none is free and the limit is not reached, which bounds the
    // memory. The lock is dropped before the resize so that the writing thread need not wait for
    // it.
    if (free_.empty() && blocks_made_ < kBlockCount + 1) {
      ++blocks_made_;
      filling_ = Block{};
      lock.unlock();
      filling_.bytes.resize(kBlockBytes);
    } else {
      // With all blocks made, the putting thread waits for the disk here. The wait also ends after
      // a failed write, because the writing thread returns its block either way.
      changed_.wait(lock, [this] { return !free_.empty(); });
      filling_ = std::move(free_.back());
      free_.pop_back();
    }
  }
  filling_.offset = next_offset;
  filling_.used = 0;
  return !failed_;
}

void DirectOutput::stop_writing() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the writing thread cannot test its condition, miss the change
    // and then sleep through the notification.
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

bool DirectOutput::put_bytes(std::uint64_t offset, const void* values, std::size_t n,
                             std::size_t width) {
  if (failed_ || fd_ < 0) return false;
  // Puts that follow one another in the file are gathered in one block. With 400 bytes held from
  // offset 1000, a put at 1400 joins them, while one at 2000 sends them first.
  if (filling_.used > 0 && offset != filling_.offset + filling_.used && !send()) return false;
  if (filling_.used == 0) filling_.offset = offset;
  const auto* from = static_cast<const unsigned char*>(values);
  while (n > 0) {
    // Room is counted in whole values, so none is split between blocks. It can be 0 when narrower
    // values came before; nothing is copied then, and the test at the loop's end sends the block
    // to make room.
    const std::size_t room = (filling_.bytes.size() - filling_.used) / width;
    const std::size_t take = n < room ? n : room;
    unsigned char* to = filling_.bytes.data() + filling_.used;
    if (width == 4) {
      copy_big_endian_32(from, take, to);
    } else if (width == 2) {
      copy_big_endian_16(from, take, to);
    } else {
      std::memcpy(to, from, take);
    }
    filling_.used += take * width;
    from += take * width;
    n -= take;
    if (filling_.bytes.size() - filling_.used < width && !send()) return false;
  }
  return true;
}

bool DirectOutput::put(std::uint64_t offset, const float* values, std::size_t n) {
  return put_bytes(offset, values, n, 4);
}
bool DirectOutput::put(std::uint64_t offset, const std::int32_t* values, std::size_t n) {
  return put_bytes(offset, values, n, 4);
}
bool DirectOutput::put(std::uint64_t offset, const std::int16_t* values, std::size_t n) {
  return put_bytes(offset, values, n, 2);
}
bool DirectOutput::put(std::uint64_t offset, const signed char* values, std::size_t n) {
  return put_bytes(offset, values, n, 1);
}

// Only notes the highest count asked for; the file is not touched until finish().
void DirectOutput::hold_records(std::uint64_t count) {
  if (count > records_) records_ = count;
}

// The header's record count, at its fixed place after the magic number, and
// the file's length: the record section starts where the first record
// variable begins, and the library sizes a file as that start plus the
// records.
bool DirectOutput::count_records() {
  // The count in the header is never lowered.
  if (records_ <= layout_.record_count) return true;
  // The header's field has 32 bits, so a larger count must be refused before the cast cuts it
  // down.
  if (records_ > 0xFFFFFFFEu) return false;
  const auto count = static_cast<std::uint32_t>(records_);
  const unsigned char word[4] = {
      static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
      static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
  if (pwrite(fd_, word, sizeof word, 4) != static_cast<ssize_t>(sizeof word)) {
    if (error_number_ == 0) error_number_ = errno;
    return false;
  }
  std::uint64_t record_start = 0;
  bool any = false;
  for (const ClassicVariable& variable : layout_.variables) {
    if (!layout_.in_records(variable)) continue;
    // The smallest begin is sought because the variables need not be listed in file order.
    if (!any || variable.begin < record_start) record_start = variable.begin;
    any = true;
  }
  if (!any) return true;
  // A section starting at 1024 with 3 records of 800 bytes ends at 3424. The file is only ever
  // lengthened to this, for instance when the last slice written stops short of its padding.
  const std::uint64_t length = record_start + records_ * layout_.record_bytes;
  struct stat status;
  if (fstat(fd_, &status) != 0) return false;
  if (static_cast<std::uint64_t>(status.st_size) < length &&
      ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (error_number_ == 0) error_number_ = errno;
    return false;
  }
  return true;
}

bool DirectOutput::finish() {
  if (fd_ < 0) return false;
  // An output of one block is written here, without a thread.
  if (!writer_.joinable()) no_thread_ = true;
  // The order matters: the last block is sent, the thread joined so that failed_ is final, and
  // only then is the record count written, so the header does not announce records whose writes
  // failed.
  const bool handed = send();
  stop_writing();
  const bool sent = handed && !failed_ && count_records();
  const bool closed = ::close(fd_) == 0;
  if (!closed && error_number_ == 0) error_number_ = errno;
  // From here put and a second finish() return false, and the destructor does not close the
  // descriptor again.
  fd_ = -1;
  return sent && closed && !failed_;
}

}  // namespace tv
