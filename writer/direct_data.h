// The data variables' bytes written straight into a classic or 64-bit-offset
// file that the netCDF library has defined, laid out and closed: the layout
// read back from the header it wrote, the values in big-endian order, in
// large blocks at the offsets it chose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tv {

// One variable of a classic header.
struct ClassicVariable {
  int type = 0;  // the nc_type
  std::vector<std::int32_t> dimension_ids;
  std::uint64_t begin = 0;  // the offset of its first value in the file
};

// What the header of a classic or 64-bit-offset file says of its layout.
struct ClassicLayout {
  std::vector<std::uint64_t> dimension_lengths;  // 0 for the record dimension
  std::int32_t record_dimension = -1;
  std::vector<ClassicVariable> variables;  // in the order of their ids
  std::uint64_t record_count = 0;          // as the header says
  // The distance from one record to the next: the record variables' sizes
  // in a record, each padded to four bytes, unless there is only one.
  std::uint64_t record_bytes = 0;

  bool in_records(const ClassicVariable& variable) const {
    return !variable.dimension_ids.empty() && variable.dimension_ids.front() == record_dimension;
  }
};

// The size in the file of one value of a netCDF type; 0 for a type the
// classic formats do not have.
std::size_t external_size(int type);

// The layout from the first size bytes of a file. nullopt when they are not
// a classic or 64-bit-offset header; then truncated says whether more bytes
// might complete it.
std::optional<ClassicLayout> parse_classic_header(const unsigned char* bytes, std::size_t size,
                                                  bool& truncated);

// Copies n values of 4 or 2 bytes, turning each into big-endian order, in the
// widest vector instructions the processor has.
void copy_big_endian_32(const void* from, std::size_t n, unsigned char* to);
void copy_big_endian_16(const void* from, std::size_t n, unsigned char* to);

// The file being written, opened for writing by path. Values are gathered
// into blocks; a put that does not continue the block where it ends sends
// the block first, so every write lands where its values belong and
// nothing between them is touched. Sent blocks are written in the order
// sent by a thread of the output's own while the next block fills, so that
// turning values big-endian overlaps the system's copying of the one
// before; the thread ends with finish or with the output.
class DirectOutput {
 public:
  static constexpr std::size_t kBlockBytes = 1024 * 1024;
  // Blocks in flight between the filling and the writing thread.
  static constexpr std::size_t kBlockCount = 4;

  DirectOutput() = default;
  DirectOutput(const DirectOutput&) = delete;
  DirectOutput& operator=(const DirectOutput&) = delete;
  ~DirectOutput();

  // Takes a descriptor of its own of the open file fd and reads the file's
  // layout; false when either fails. The file is never opened by name, so
  // the file written is the one the caller holds.
  bool open(int fd);
  const ClassicLayout& layout() const { return layout_; }

  // n values at offset, as the file holds them (big-endian); false once a
  // write has failed.
  bool put(std::uint64_t offset, const float* values, std::size_t n);
  bool put(std::uint64_t offset, const std::int32_t* values, std::size_t n);
  bool put(std::uint64_t offset, const std::int16_t* values, std::size_t n);
  bool put(std::uint64_t offset, const signed char* values, std::size_t n);

  // The file holds at least count records once finished: records that only
  // this output wrote are counted in the header, and the file is as long as
  // the format makes a file of that many records.
  void hold_records(std::uint64_t count);

  // Sends the last block, waits for every block to be written, counts the
  // records and closes the file; false when a write or the close failed.
  bool finish();

  // The system's error of the first write, size change or close that
  // failed; 0 when none did (or the failure was a short write).
  int error_number() const { return error_number_; }

 private:
  struct Block {
    std::vector<unsigned char> bytes;
    std::uint64_t offset = 0;
    std::size_t used = 0;
  };

  bool put_bytes(std::uint64_t offset, const void* values, std::size_t n, std::size_t width);
  // Hands the filling block to the writing thread and takes a free one.
  bool send();
  void write_block(const Block& block);
  void write_sent_blocks();
  // Waits until every sent block is written and ends the writing thread.
  void stop_writing();
  bool count_records();

  int fd_ = -1;
  ClassicLayout layout_;
  Block filling_;
  std::uint64_t records_ = 0;

  // Shared with the writing thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> sent_;
  std::vector<Block> free_;
  std::size_t blocks_made_ = 0;
  bool stopping_ = false;
  std::thread writer_;
  // No thread is started: the system refused one, or the output ends with
  // its first block. Blocks are then written at once.
  bool no_thread_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int> error_number_{0};
};

}  // namespace tv
