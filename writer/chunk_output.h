// The data variables' chunks written straight into a netCDF-4 file that the
// netCDF library has defined, filled with everything else and closed: each
// chunk shuffled and deflated on a pool of threads, and written already
// compressed with HDF5's direct chunk write, so that the filters the library
// recorded read it back as if the library had written it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv {

// One variable of the file, stored in chunks of one field (one time, one
// level, rows x columns), by its name in the file.
struct ChunkedVariable {
  std::string name;
  int nc_type = 0;
  std::size_t element_size = 4;  // of its values, as the file holds them
  std::uint64_t times = 0;       // the cells of its first two dimensions written
  std::uint64_t levels = 0;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

// Chunks are put field by field from one thread. Each is copied, queued and
// compressed by the pool, and written by the putting thread in the order
// put; the chunks in flight are bounded in number and in bytes, so memory
// does not grow with the output.
class ChunkOutput {
 public:
  ChunkOutput();
  ChunkOutput(const ChunkOutput&) = delete;
  ChunkOutput& operator=(const ChunkOutput&) = delete;
  ~ChunkOutput();

  // Opens the file, and each variable, extended to its times; false when
  // any of it fails, or a variable's type, chunks or filters are not those
  // the chunks are made for: shuffle and deflate at level (none at 0).
  bool open(const std::string& path, const std::vector<ChunkedVariable>& variables, int level,
            unsigned threads);

  // The field of variable (an index of those opened) at time t and level l,
  // rows x columns values; false once a write has failed.
  bool put(std::size_t variable, std::uint64_t t, std::uint64_t l, const void* values);

  // Writes every chunk still in flight, ends the threads and closes the
  // file; false when a compression, a write or the close failed.
  bool finish();

 private:
  struct Job;
  struct Worker;

  void compress(Job& job, Worker& worker) const;
  void run_worker(std::size_t index);
  // Writes the oldest chunk in flight once compressed.
  bool write_oldest();
  void stop();

  std::int64_t file_ = -1;
  std::vector<std::int64_t> datasets_;
  std::vector<ChunkedVariable> variables_;
  int level_ = 0;
  bool failed_ = false;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::deque<std::unique_ptr<Job>> in_flight_;  // in the order put
  std::vector<std::unique_ptr<Job>> free_;
  std::size_t bytes_in_flight_ = 0;
  std::size_t most_in_flight_ = 1;

  // Shared with the pool, under mutex_.
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable compressed_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
};

}  // namespace tv
