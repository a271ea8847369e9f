// Chunks of a netCDF-4 file's data variables compressed on a pool of threads
// and written with HDF5's direct chunk write.
#include "writer/chunk_output.h"

#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace tv {

// Each field put becomes one chunk of an existing file. open checks the datasets and starts the
// workers; put copies a field into a Job and queues it; workers compress; write_oldest, on the
// putting thread, writes the results in the order they were put. mutex_ guards queue_, stopping_
// and the done flags, while in_flight_, free_ and the HDF5 handles are used without it, so put and
// finish must not run concurrently. finish has to be called to write what is still in flight and
// to learn of late failures.
static_assert(std::is_same<hid_t, std::int64_t>::value, "hid_t is kept as a 64-bit integer");

namespace {

// At most this many bytes of fields wait for or are in compression at once
// (a single larger field goes alone); with their compressed forms the
// memory in flight is about twice it.
constexpr std::size_t kBytesInFlight = 48u * 1024u * 1024u;

bool little_endian_host() {
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// HDF5's shuffle: the first byte of every value, then every second byte, ...
void shuffle(const unsigned char* from, std::size_t count, std::size_t width, unsigned char* to) {
  // Same result as the general loop below: the values 01 02 03 04 and 05 06 07 08 become 01 05 02
  // 06 03 07 04 08.
  if (width == 4) {
    unsigned char* b0 = to;
    unsigned char* b1 = to + count;
    unsigned char* b2 = to + 2 * count;
    unsigned char* b3 = to + 3 * count;
    for (std::size_t i = 0; i < count; ++i) {
      b0[i] = from[4 * i];
      b1[i] = from[4 * i + 1];
      b2[i] = from[4 * i + 2];
      b3[i] = from[4 * i + 3];
    }
    return;
  }
  for (std::size_t b = 0; b < width; ++b) {
    unsigned char* lane = to + b * count;
    for (std::size_t i = 0; i < count; ++i) lane[i] = from[width * i + b];
  }
}

// Whether the dataset's pipeline is the one the chunks are made for: the
// library records shuffle then deflate at the level, or nothing.
bool expected_filters(hid_t plist, int level) {
  const int count = H5Pget_nfilters(plist);
  if (level <= 0) return count == 0;
  if (count != 2) return false;
  const H5Z_filter_t wanted[2] = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE};
  for (int f = 0; f < 2; ++f) {
    unsigned flags = 0;
    // On entry the room in parameters, on return the number the filter has stored.
    std::size_t values = 4;
    unsigned parameters[4] = {0, 0, 0, 0};
    char name[64];
    unsigned config = 0;
    const H5Z_filter_t filter = H5Pget_filter2(plist, static_cast<unsigned>(f), &flags, &values,
                                               parameters, sizeof name, name, &config);
    if (filter != wanted[f]) return false;
    if (filter == H5Z_FILTER_DEFLATE &&
        (values < 1 || parameters[0] != static_cast<unsigned>(level))) {
      return false;
    }
  }
  return true;
}

// Opens the dataset of variable and extends it to the variable's times; -1
// unless its type, chunks and filters are those expected.
hid_t open_dataset(hid_t file, const ChunkedVariable& variable, int level) {
  const hid_t dataset = H5Dopen2(file, variable.name.c_str(), H5P_DEFAULT);
  if (dataset < 0) return -1;
  bool fits = false;
  const hid_t type = H5Dget_type(dataset);
  const hid_t plist = H5Dget_create_plist(dataset);
  const hid_t space = H5Dget_space(dataset);
  if (type >= 0 && plist >= 0 && space >= 0) {
    hsize_t chunk[4] = {0, 0, 0, 0};
    hsize_t dims[4] = {0, 0, 0, 0};
    hsize_t most[4] = {0, 0, 0, 0};
    const H5T_class_t type_class = H5Tget_class(type);
    // Byte order means nothing for one-byte values, so only wider ones must be little-endian.
    const bool ordered = type_class != H5T_INTEGER && type_class != H5T_FLOAT
                             ? false
                             : variable.element_size == 1 || H5Tget_order(type) == H5T_ORDER_LE;
    // The rank is tested before the extents and chunk sizes are read, as the arrays hold four. A
    // chunk must be exactly one field, 1 x 1 x rows x columns, because put supplies whole fields.
    fits = ordered && H5Tget_size(type) == variable.element_size &&
           H5Sget_simple_extent_ndims(space) == 4 &&
           H5Sget_simple_extent_dims(space, dims, most) == 4 &&
           H5Pget_layout(plist) == H5D_CHUNKED && H5Pget_chunk(plist, 4, chunk) == 4 &&
           chunk[0] == 1 && chunk[1] == 1 && chunk[2] == variable.rows &&
           chunk[3] == variable.columns && dims[1] == variable.levels && dims[2] == variable.rows &&
           dims[3] == variable.columns && expected_filters(plist, level);
    // A chunk can only be written inside the current extent, so the time dimension grows here, and
    // is never shrunk.
    if (fits && dims[0] < variable.times) {
      const hsize_t extent[4] = {variable.times, dims[1], dims[2], dims[3]};
      fits = (most[0] == H5S_UNLIMITED || most[0] >= variable.times) &&
             H5Dset_extent(dataset, extent) >= 0;
    }
  }
  if (space >= 0) H5Sclose(space);
  if (plist >= 0) H5Pclose(plist);
  if (type >= 0) H5Tclose(type);
  if (!fits) {
    H5Dclose(dataset);
    return -1;
  }
  return dataset;
}

}  // namespace

// One field on its way to the file. Jobs are reused and their buffers only grow, so bytes and
// compressed_bytes, not the vector sizes, tell how much is valid.
struct ChunkOutput::Job {
  std::size_t variable = 0;
  hsize_t offset[4] = {0, 0, 0, 0};
  std::vector<unsigned char> values;
  std::size_t bytes = 0;  // of the field
  std::vector<unsigned char> compressed;
  std::size_t compressed_bytes = 0;
  bool done = false;
  bool failed = false;
};

// A thread's own compressor and shuffled bytes.
struct ChunkOutput::Worker {
  libdeflate_compressor* compressor = nullptr;
  std::vector<unsigned char> shuffled;
  ~Worker() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }
};

ChunkOutput::ChunkOutput() = default;

// Joins the workers before the members they use are destroyed. Jobs still in flight are not
// written. After finish there are no handles left, so nothing is closed twice.
ChunkOutput::~ChunkOutput() {
  stop();
  for (const std::int64_t dataset : datasets_) H5Dclose(dataset);
  if (file_ >= 0) H5Fclose(file_);
}

bool ChunkOutput::open(const std::string& path, const std::vector<ChunkedVariable>& variables,
                       int level, unsigned threads) {
  // Direct chunk writes bypass HDF5's type conversion, so values in memory must already have the
  // file's byte order.
  if (!little_endian_host()) return false;
  // 12 is libdeflate's highest level. The clamped level is also the one the datasets must record.
  level_ = std::max(0, std::min(level, 12));
  file_ = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file_ < 0) return false;
  variables_ = variables;
  for (const ChunkedVariable& variable : variables_) {
    const hid_t dataset = open_dataset(file_, variable, level_);
    if (dataset < 0) return false;
    // Stored one by one, at the same index as in variables_, so that the destructor closes those
    // already opened when a later one fails.
    datasets_.push_back(dataset);
  }
  // Stored chunks need no pool.
  if (level_ == 0) threads = 0;
  // One thread compresses on the putting thread itself.
  if (threads <= 1) {
    workers_.push_back(std::make_unique<Worker>());
    most_in_flight_ = 1;
  } else {
    // Room for one job in work and one waiting per thread: 4 threads allow 8 in flight.
    most_in_flight_ = 2 * static_cast<std::size_t>(threads);
    for (unsigned t = 0; t < threads; ++t) workers_.push_back(std::make_unique<Worker>());
  }
  for (auto& worker : workers_) {
    if (level_ > 0) {
      worker->compressor = libdeflate_alloc_compressor(level_);
      if (worker->compressor == nullptr) return false;
    }
  }
  // Threads start only when workers_ is complete, since run_worker keeps a reference into it.
  if (threads > 1) {
    for (std::size_t t = 0; t < workers_.size(); ++t) {
      try {
        threads_.emplace_back(&ChunkOutput::run_worker, this, t);
      } catch (...) {
        // With fewer threads than asked the pool is smaller; with none, the
        // putting thread compresses.
        break;
      }
    }
    if (threads_.empty()) most_in_flight_ = 1;
  }
  return true;
}

// Runs without the lock: it changes only its own job and worker, and reads members that open has
// settled.
void ChunkOutput::compress(Job& job, Worker& worker) const {
  const ChunkedVariable& variable = variables_[job.variable];
  if (level_ == 0) {
    // Swapping avoids a copy of the field; write_oldest swaps the buffer back for reuse.
    job.compressed.swap(job.values);
    job.compressed_bytes = job.bytes;
    return;
  }
  const unsigned char* input = job.values.data();
  // Shuffling one-byte values would leave them as they are.
  if (variable.element_size > 1) {
    if (worker.shuffled.size() < job.bytes) worker.shuffled.resize(job.bytes);
    shuffle(job.values.data(), job.bytes / variable.element_size, variable.element_size,
            worker.shuffled.data());
    input = worker.shuffled.data();
  }
  const std::size_t bound = libdeflate_zlib_compress_bound(worker.compressor, job.bytes);
  if (job.compressed.size() < bound) job.compressed.resize(bound);
  job.compressed_bytes =
      libdeflate_zlib_compress(worker.compressor, input, job.bytes, job.compressed.data(), bound);
  // libdeflate returns 0 when the output does not fit.
  job.failed = job.compressed_bytes == 0;
}

void ChunkOutput::run_worker(std::size_t index) {
  Worker& worker = *workers_[index];
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping_ is set; until then jobs left in the queue are still
    // compressed, so nobody waits for them in vain.
    if (queue_.empty()) return;
    // The queue holds plain pointers. The putting side keeps ownership until done is set, so the
    // job outlives this work.
    Job* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      compress(*job, worker);
    } catch (...) {
      // An exception leaving the thread would end the process, and a job never marked done would
      // block write_oldest for good.
      job->failed = true;
    }
    lock.lock();
    job->done = true;
    compressed_.notify_all();
  }
}

// Needs a non-empty in_flight_. It waits for the oldest job even if later ones are ready.
bool ChunkOutput::write_oldest() {
  std::unique_ptr<Job> job = std::move(in_flight_.front());
  in_flight_.pop_front();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    compressed_.wait(lock, [&job] { return job->done; });
  }
  bytes_in_flight_ -= job->bytes;
  // The filter mask 0 tells HDF5 that no filter of the pipeline was skipped.
  if (job->failed || H5Dwrite_chunk(datasets_[job->variable], H5P_DEFAULT, 0, job->offset,
                                    job->compressed_bytes, job->compressed.data()) < 0) {
    // Stays set, so every later put is refused and finish returns false.
    failed_ = true;
  }
  if (level_ == 0) job->values.swap(job->compressed);
  free_.push_back(std::move(job));
  return !failed_;
}

// The values are copied, so the caller may reuse its buffer at once. With a pool, true means
// queued, not written; a failure shows in a later put or in finish.
bool ChunkOutput::put(std::size_t variable, std::uint64_t t, std::uint64_t l, const void* values) {
  if (failed_ || variable >= datasets_.size()) return false;
  const ChunkedVariable& chunked = variables_[variable];
  if (t >= chunked.times || l >= chunked.levels) return false;
  const std::size_t bytes =
      static_cast<std::size_t>(chunked.rows * chunked.columns) * chunked.element_size;
  // With two fields of 20 MiB in flight, a third would make 60 and exceed 48, so the oldest is
  // written first.
  while (!in_flight_.empty() &&
         (in_flight_.size() >= most_in_flight_ || bytes_in_flight_ + bytes > kBytesInFlight)) {
    if (!write_oldest()) return false;
  }
  std::unique_ptr<Job> job;
  if (!free_.empty()) {
    job = std::move(free_.back());
    free_.pop_back();
  } else {
    job = std::make_unique<Job>();
  }
  job->variable = variable;
  job->offset[0] = t;
  job->offset[1] = l;
  job->offset[2] = 0;
  job->offset[3] = 0;
  if (job->values.size() < bytes) job->values.resize(bytes);
  std::memcpy(job->values.data(), values, bytes);
  job->bytes = bytes;
  job->done = false;
  job->failed = false;
  // Taken before the move below empties job.
  Job* queued = job.get();
  in_flight_.push_back(std::move(job));
  bytes_in_flight_ += bytes;
  if (threads_.empty()) {
    compress(*queued, *workers_.front());
    queued->done = true;
    return write_oldest();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(queued);
  }
  queued_.notify_one();
  return true;
}

void ChunkOutput::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a worker about to wait cannot miss it.
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Lets stop run again, from the destructor after finish, without joining twice.
  threads_.clear();
}

bool ChunkOutput::finish() {
  // Every queued chunk is compressed, so each wait ends, failed or not.
  while (!in_flight_.empty()) write_oldest();
  stop();
  bool closed = true;
  // The close stands before the && so that each dataset is closed even after one has failed.
  for (const std::int64_t dataset : datasets_) closed = H5Dclose(dataset) >= 0 && closed;
  datasets_.clear();
  if (file_ >= 0) closed = H5Fclose(file_) >= 0 && closed;
  file_ = -1;
  return closed && !failed_;
}

}  // namespace tv
