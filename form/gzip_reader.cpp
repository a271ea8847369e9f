// Random access into a gzip stream: one pass records restart points (the
// inflate window and bit position at deflate block boundaries), so that a
// read inflates only from the nearest point before it. With more than one
// processor the stretches between the points are inflated ahead of the
// reads on threads of the reader's own, several at once.
#include "form/gzip_reader.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tv {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // a gzip header and trailer around deflate data
constexpr int kRawWindowBits = -15;       // deflate data alone, from inside a member
constexpr std::size_t kWindowBytes = 32768;
constexpr std::size_t kTrailerBytes = 8;  // CRC-32 and size after each member
constexpr std::size_t kInputBytes = 256 * 1024;
constexpr std::size_t kSkipBytes = 64 * 1024;
// Restart points are this far apart in the uncompressed bytes at first;
// when there would be more than kMostPoints of them, every other one goes
// and the spacing doubles, so their windows stay within kMostPoints x 32 KiB
// (16 MiB) however large the input, and 4 MiB apart up to 2 GiB.
constexpr std::uint64_t kFirstSpacing = 1u << 20;
constexpr std::size_t kMostPoints = 512;

struct RestartPoint {
  std::uint64_t out = 0;              // uncompressed offset
  std::uint64_t in = 0;               // compressed offset of the first byte not wholly used
  int bits = 0;                       // bits of the byte before in still to be used
  bool member_start = false;          // at a gzip header: no window, gzip framing
  std::vector<unsigned char> window;  // the output before out that later data refers to
};

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// An inflate state over the file, kept between reads so sequential reads go
// on from where the last one stopped. z_stream must not move once
// initialised: an inflater lives behind a pointer or in an object that does
// not move.
struct Inflater {
  int fd = -1;
  std::uint64_t file_size = 0;
  z_stream stream{};
  bool stream_ready = false;
  bool positioned = false;    // stream, input and out describe a valid position
  bool raw = false;           // inflating deflate data started inside a member
  bool finished = false;      // the last member has ended
  std::uint64_t out = 0;      // uncompressed offset of the next byte inflate makes
  std::uint64_t in_next = 0;  // file offset of the next byte to read into input
  std::vector<unsigned char> input = std::vector<unsigned char>(kInputBytes);
  std::vector<unsigned char> skip = std::vector<unsigned char>(kSkipBytes);
  std::vector<unsigned char> recent;  // a copy of inflate's window, for read_behind

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (stream_ready) inflateEnd(&stream);
  }

  bool start(int file, std::uint64_t bytes) {
    fd = file;
    file_size = bytes;
    stream_ready = inflateInit2(&stream, kGzipWindowBits) == Z_OK;
    return stream_ready;
  }

  // Reads the next piece of the file into input when inflate has used it
  // all; false on a read error. At the end of the file input stays empty.
  bool refill() {
    if (stream.avail_in > 0 || in_next >= file_size) return true;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), file_size - in_next));
    ssize_t got;
    do {
      got = pread(fd, input.data(), want, static_cast<off_t>(in_next));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    in_next += static_cast<std::uint64_t>(got);
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    return true;
  }

  bool more_input() const { return stream.avail_in > 0 || in_next < file_size; }

  // After a member's deflate data, started raw: its trailer is not checked
  // (the pass over the whole stream checked it), only passed over.
  bool skip_trailer() {
    std::size_t left = kTrailerBytes;
    while (left > 0) {
      if (!refill() || stream.avail_in == 0) return false;
      const std::size_t used = std::min<std::size_t>(left, stream.avail_in);
      stream.next_in += used;
      stream.avail_in -= static_cast<uInt>(used);
      left -= used;
    }
    return true;
  }

  // One call of inflate into [to, to + n), with what follows the end of a
  // member: the next member, or the end of the stream. Returns the bytes
  // made, or -1 when the stream is damaged or cut short.
  long long step(unsigned char* to, std::size_t n, int flush) {
    if (!refill()) return -1;
    const std::size_t chunk = std::min<std::size_t>(n, std::numeric_limits<uInt>::max());
    stream.next_out = to;
    stream.avail_out = static_cast<uInt>(chunk);
    const int status = inflate(&stream, flush);
    const auto made = static_cast<long long>(chunk - stream.avail_out);
    out += static_cast<std::uint64_t>(made);
    if (status == Z_STREAM_END) {
      if (raw && !skip_trailer()) return -1;
      raw = false;
      if (!refill()) return -1;
      if (!more_input()) {
        finished = true;
      } else if (inflateReset2(&stream, kGzipWindowBits) != Z_OK) {
        return -1;
      }
      return made;
    }
    if (status == Z_OK) return made;
    // No progress: the input ended inside a member (Z_BUF_ERROR), or the
    // data are damaged.
    if (status == Z_BUF_ERROR && made > 0) return made;
    return -1;
  }

  bool restart_at(const RestartPoint& point) {
    positioned = false;
    finished = false;
    raw = !point.member_start;
    if (inflateReset2(&stream, raw ? kRawWindowBits : kGzipWindowBits) != Z_OK) return false;
    stream.avail_in = 0;
    in_next = point.in;
    if (point.bits > 0) {
      // The byte that holds the first bits of the next block.
      in_next = point.in - 1;
      if (!refill() || stream.avail_in == 0) return false;
      const int byte = *stream.next_in;
      ++stream.next_in;
      --stream.avail_in;
      if (inflatePrime(&stream, point.bits, byte >> (8 - point.bits)) != Z_OK) return false;
    }
    if (!point.window.empty() &&
        inflateSetDictionary(&stream, point.window.data(),
                             static_cast<uInt>(point.window.size())) != Z_OK) {
      return false;
    }
    out = point.out;
    positioned = true;
    return true;
  }

  // The n bytes at offset from inflate's window, the output just made, and
  // what follows them inflated: a read a little behind the last one (a
  // record's words after its trailing marker) goes on instead of starting
  // again from a restart point. False, with nothing changed, when the window
  // does not reach back to offset.
  bool read_behind(std::uint64_t offset, std::size_t n, unsigned char* to) {
    // Once the last member has ended, the window is not relied on.
    if (!positioned || finished || offset >= out || out - offset > kWindowBytes) return false;
    recent.resize(kWindowBytes);
    uInt length = 0;
    if (inflateGetDictionary(&stream, recent.data(), &length) != Z_OK) return false;
    if (out - offset > length) return false;  // the window began after it
    const std::size_t from = length - static_cast<std::size_t>(out - offset);
    const std::size_t held = std::min<std::size_t>(n, length - from);
    std::memcpy(to, recent.data() + from, held);
    return produce(to + held, n - held);
  }

  // Inflates exactly n bytes into to (nullptr: discards them).
  bool produce(unsigned char* to, std::uint64_t n) {
    while (n > 0) {
      if (finished) return false;
      unsigned char* target = to != nullptr ? to : skip.data();
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, to != nullptr ? n : skip.size()));
      const long long made = step(target, room, Z_NO_FLUSH);
      if (made < 0) {
        positioned = false;
        return false;
      }
      if (to != nullptr) to += made;
      n -= static_cast<std::uint64_t>(made);
    }
    return true;
  }
};

// Threads that inflate the stretches between restart points ahead of the
// reads: the whole number in TALVERN_THREADS when it holds one above 0,
// else the processors this process may run on.
unsigned inflating_threads() {
  if (const char* text = std::getenv("TALVERN_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && value > 0) {
      return static_cast<unsigned>(std::min(value, 1024L));
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return 1;
}

// The uncompressed bytes from one restart point to the next.
struct Stretch {
  std::vector<unsigned char> bytes;
  bool started = false;  // taken by a thread
  bool done = false;
  bool failed = false;
};

}  // namespace

struct GzipIndex {
  FileDescriptor file;
  std::uint64_t file_size = 0;
  std::uint64_t size = 0;
  std::vector<RestartPoint> points;
  Inflater main;

  // Reading ahead: the stretches from restart point k on are inflated by
  // threads of their own, each with its own inflater, while the reads go
  // through them, as reads of a whole input (its headers, its values) go
  // front to back. At most ahead stretches are held at once.
  std::size_t ahead = 0;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable inflated;
  std::map<std::size_t, std::shared_ptr<Stretch>> stretches;  // by restart point
  std::deque<std::size_t> waiting;                            // stretches not started
  // The bytes of stretches dropped once inflated, for the next ones: their
  // pages stay in use instead of being returned and faulted in again.
  std::vector<std::vector<unsigned char>> spare;
  bool stopping = false;

  GzipIndex() = default;
  GzipIndex(const GzipIndex&) = delete;
  GzipIndex& operator=(const GzipIndex&) = delete;
  ~GzipIndex() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      waiting.clear();
    }
    queued.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

  std::uint64_t stretch_end(std::size_t k) const {
    return k + 1 < points.size() ? points[k + 1].out : size;
  }

  // The pass over the whole stream: its size, its restart points, and that
  // every member is whole and its check values match.
  bool index_stream() {
    Inflater& z = main;
    RestartPoint first;
    first.member_start = true;
    points.push_back(first);
    z.raw = false;
    std::uint64_t spacing = kFirstSpacing;
    while (!z.finished) {
      const long long made = z.step(z.skip.data(), z.skip.size(), Z_BLOCK);
      if (made < 0) return false;
      const bool block_end = (z.stream.data_type & 128) != 0 && (z.stream.data_type & 64) == 0;
      if (z.finished || !block_end || z.out - points.back().out < spacing) continue;
      RestartPoint point;
      point.out = z.out;
      point.in = z.in_next - z.stream.avail_in;
      point.bits = z.stream.data_type & 7;
      point.window.resize(kWindowBytes);
      uInt length = 0;
      if (inflateGetDictionary(&z.stream, point.window.data(), &length) != Z_OK) return false;
      point.window.resize(length);
      point.window.shrink_to_fit();
      points.push_back(std::move(point));
      if (points.size() > kMostPoints) {
        // Every other point from the first, which stays where it is.
        std::size_t kept = 1;
        for (std::size_t i = 2; i < points.size(); i += 2) points[kept++] = std::move(points[i]);
        points.resize(kept);
        spacing *= 2;
      }
    }
    size = z.out;
    z.positioned = false;
    return true;
  }

  // Starts the threads that read ahead when there are stretches enough and
  // more than one processor; without them every read inflates on the
  // caller's thread.
  void start_reading_ahead() {
    constexpr std::size_t kFewestPoints = 3;
    constexpr std::uint64_t kMostBytesAhead = 32u << 20;
    const unsigned count = std::min<unsigned>(inflating_threads(), 64);
    if (count < 2 || points.size() < kFewestPoints) return;
    const std::uint64_t spacing = std::max<std::uint64_t>(1, size / points.size());
    ahead = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, std::min<std::uint64_t>(2 * count, kMostBytesAhead / spacing)));
    const unsigned started = static_cast<unsigned>(std::min<std::size_t>(count, ahead));
    for (unsigned t = 0; t < started; ++t) {
      try {
        threads.emplace_back(&GzipIndex::inflate_stretches, this);
      } catch (...) {
        break;
      }
    }
    if (threads.empty()) ahead = 0;
  }

  void inflate_stretches() {
    Inflater z;
    const bool ready = z.start(file.fd, file_size);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      queued.wait(lock, [this] { return stopping || !waiting.empty(); });
      if (stopping) return;
      const std::size_t k = waiting.front();
      waiting.pop_front();
      const auto found = stretches.find(k);
      // A stretch dropped, or asked for again after it was dropped and
      // already taken.
      if (found == stretches.end() || found->second->started) continue;
      std::shared_ptr<Stretch> stretch = found->second;
      stretch->started = true;
      if (!spare.empty()) {
        stretch->bytes.swap(spare.back());
        spare.pop_back();
      }
      lock.unlock();
      bool inflated_all = false;
      try {
        stretch->bytes.resize(static_cast<std::size_t>(stretch_end(k) - points[k].out));
        inflated_all = ready && z.restart_at(points[k]) &&
                       z.produce(stretch->bytes.data(), stretch->bytes.size());
      } catch (...) {
        inflated_all = false;
      }
      lock.lock();
      stretch->failed = !inflated_all;
      stretch->done = true;
      inflated.notify_all();
    }
  }

  // Forgets a stretch, keeping its bytes when no thread is inflating into
  // them. Under mutex.
  std::map<std::size_t, std::shared_ptr<Stretch>>::iterator drop(
      std::map<std::size_t, std::shared_ptr<Stretch>>::iterator it) {
    Stretch& stretch = *it->second;
    if (stretch.done && spare.size() < ahead) spare.push_back(std::move(stretch.bytes));
    return stretches.erase(it);
  }

  // Copies the n bytes at offset out of the stretches, inflated ahead.
  bool read_ahead(std::uint64_t offset, std::size_t n, unsigned char* to) {
    while (n > 0) {
      const auto after = std::upper_bound(
          points.begin(), points.end(), offset,
          [](std::uint64_t at, const RestartPoint& point) { return at < point.out; });
      const auto k = static_cast<std::size_t>(after - points.begin()) - 1;
      std::shared_ptr<Stretch> stretch;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // The stretch before stays for reads a little behind; those further
        // back go, and those from k on are asked for.
        while (!stretches.empty() && stretches.begin()->first + 1 < k) {
          drop(stretches.begin());
        }
        for (auto it = stretches.upper_bound(k + ahead); it != stretches.end();) it = drop(it);
        for (std::size_t j = k; j < points.size() && j < k + ahead; ++j) {
          if (stretches.emplace(j, std::make_shared<Stretch>()).second) waiting.push_back(j);
        }
        stretch = stretches[k];
        queued.notify_all();
        inflated.wait(lock, [&stretch] { return stretch->done; });
      }
      if (stretch->failed) return false;
      const std::uint64_t from = offset - points[k].out;
      const std::size_t held =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, stretch->bytes.size() - from));
      if (held == 0) return false;
      std::memcpy(to, stretch->bytes.data() + from, held);
      to += held;
      offset += held;
      n -= held;
    }
    return true;
  }
};

GzipReader::GzipReader() = default;
GzipReader::~GzipReader() = default;
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;

std::uint64_t GzipReader::size() const {
  return index_ ? index_->size : 0;
}

std::size_t GzipReader::restart_points() const {
  return index_ ? index_->points.size() : 0;
}

bool GzipReader::read(std::uint64_t offset, std::size_t n, unsigned char* out) {
  if (!index_) return false;
  GzipIndex& index = *index_;
  if (offset > index.size || n > index.size - offset) return false;
  if (n == 0) return true;
  if (index.ahead > 0) return index.read_ahead(offset, n, out);
  Inflater& z = index.main;
  if (z.read_behind(offset, n, out)) return true;
  // The last restart point at or before offset.
  const auto after =
      std::upper_bound(index.points.begin(), index.points.end(), offset,
                       [](std::uint64_t at, const RestartPoint& point) { return at < point.out; });
  const RestartPoint& point = *(after - 1);
  const bool go_on = z.positioned && z.out <= offset && z.out >= point.out;
  if (!go_on && !z.restart_at(point)) return false;
  return z.produce(nullptr, offset - z.out) && z.produce(out, n);
}

bool has_gzip_magic(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::optional<GzipReader> open_gzip(const std::string& path) {
  auto index = std::make_unique<GzipIndex>();
  index->file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (index->file.fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(index->file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 2) {
    return std::nullopt;
  }
  index->file_size = static_cast<std::uint64_t>(info.st_size);
  if (!index->main.start(index->file.fd, index->file_size)) return std::nullopt;
  if (!index->index_stream()) return std::nullopt;
  index->start_reading_ahead();
  GzipReader reader;
  reader.index_ = std::move(index);
  return reader;
}

}  // namespace tv
