// Loading a fields file from its mapped bytes: every check that decides whether
// a file can be read, then the copies of its tables and the view of its data.
#include "form/own_form.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "form/lookup_words.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "fields-file words are used as stored, which needs a little-endian host");

namespace tv {

// ---------------------------------------------------------------------------
// The mapping

namespace {

// Closes a descriptor when it goes; the mapping outlives it.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<MappedFile> map_input_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat status;
  if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  MappedFile mapped;
  if (status.st_size == 0) return std::optional<MappedFile>(std::move(mapped));
  if (static_cast<std::uintmax_t>(status.st_size) > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  const std::size_t size = static_cast<std::size_t>(status.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (address == MAP_FAILED) return std::nullopt;
  mapped.address_ = address;
  mapped.size_ = size;
  return std::optional<MappedFile>(std::move(mapped));
}

MappedFile::~MappedFile() {
  if (address_ != nullptr) ::munmap(address_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (address_ != nullptr) ::munmap(address_, size_);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Handing read pages back

namespace {

// The scope of the innermost InputPageRelease of this thread. It lies in the
// static TLS block (8 bytes of the space glibc keeps for libraries loaded by
// dlopen): the block glibc would otherwise allocate on a thread's first use
// is misread by the leak checker of the sanitizer build, which then fails.
__attribute__((tls_model("initial-exec"))) thread_local InputPageRelease* current_page_release =
    nullptr;

// Pages go back at least this many bytes at a time, unless the words read
// stop continuing one another; fewer calls, and no more memory held.
constexpr std::uintptr_t kReleaseBatchBytes = std::uintptr_t{1} << 20;

std::uintptr_t page_size() {
  static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Drops the whole pages inside [first, end); returns where they end.
std::uintptr_t drop_whole_pages(std::uintptr_t first, std::uintptr_t end) {
  const std::uintptr_t page = page_size();
  const std::uintptr_t from = (first + page - 1) / page * page;
  const std::uintptr_t to = end / page * page;
  if (from >= to) return first;
  // Read-only and private: nothing is lost, the file still holds every page.
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  return to;
}

}  // namespace

InputPageRelease::InputPageRelease(const FileBytes& mapping)
    : mapping_first_(reinterpret_cast<std::uintptr_t>(mapping.data)),
      mapping_end_(reinterpret_cast<std::uintptr_t>(mapping.data) + mapping.size),
      outer_(current_page_release) {
  current_page_release = this;
}

InputPageRelease::~InputPageRelease() {
  current_page_release = outer_;
}

void InputPageRelease::release(std::uintptr_t first, std::uintptr_t end) {
  first = std::max(first, mapping_first_);
  end = std::min(end, mapping_end_);
  if (first >= end) return;
  if (pending_first_ < pending_end_ && first <= pending_end_ && end >= pending_first_) {
    pending_first_ = std::min(pending_first_, first);
    pending_end_ = std::max(pending_end_, end);
    if (pending_end_ - pending_first_ < kReleaseBatchBytes) return;
  } else {
    drop_whole_pages(pending_first_, pending_end_);
    pending_first_ = first;
    pending_end_ = end;
  }
  pending_first_ = drop_whole_pages(pending_first_, pending_end_);
}

void release_input_pages(const void* words, std::size_t bytes) {
  if (current_page_release == nullptr || words == nullptr) return;
  const auto first = reinterpret_cast<std::uintptr_t>(words);
  current_page_release->release(first, first + bytes);
}

// ---------------------------------------------------------------------------
// Words and tables of the mapped bytes

namespace {

// 0-based file word index; the caller has checked it lies in the file.
std::int32_t file_word(const FileBytes& file, std::int64_t index) {
  std::int32_t word;
  std::memcpy(&word, file.data + index * 4, sizeof word);
  return word;
}

std::int64_t words_in(const FileBytes& file) {
  if (file.file_words >= 0) return file.file_words;
  return static_cast<std::int64_t>(file.size / 4);
}

std::vector<std::int32_t> copy_words(const FileBytes& file, std::int64_t first,
                                     std::int64_t count) {
  std::vector<std::int32_t> words(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(words.data(), file.data + first * 4, words.size() * 4);
  return words;
}

// Where a table of dim1 x dim2 words starting at 1-based word start lies.
struct TableExtent {
  enum Kind { absent, inside, outside } kind = absent;
  std::int64_t first = 0;  // 0-based word
  std::int64_t count = 0;
};

TableExtent table_extent(const FileBytes& file, std::int32_t start, std::int32_t dim1,
                         std::int32_t dim2) {
  TableExtent extent;
  if (start < 1 || dim1 < 1 || dim2 < 1) return extent;
  extent.first = static_cast<std::int64_t>(start) - 1;
  // Both dimensions are below 2^31, so neither product nor sum overflows 64 bits.
  extent.count = static_cast<std::int64_t>(dim1) * dim2;
  extent.kind =
      extent.first + extent.count <= words_in(file) ? TableExtent::inside : TableExtent::outside;
  return extent;
}

std::vector<std::int32_t> read_table(const FileBytes& file, const TableExtent& extent) {
  if (extent.kind != TableExtent::inside) return {};
  return copy_words(file, extent.first, extent.count);
}

// The one-dimensional constant tables: start word and length.
TableExtent integer_constants_extent(const FileBytes& file, const std::vector<std::int32_t>& fh) {
  return table_extent(file, fixhd(fh, FIXHD_INT_CONST_START), fixhd(fh, FIXHD_INT_CONST_LENGTH), 1);
}

TableExtent real_constants_extent(const FileBytes& file, const std::vector<std::int32_t>& fh) {
  return table_extent(file, fixhd(fh, FIXHD_REAL_CONST_START), fixhd(fh, FIXHD_REAL_CONST_LENGTH),
                      1);
}

// A table addressed by FIXHD(n), FIXHD(n + 1), FIXHD(n + 2).
TableExtent word_table_extent(const FileBytes& file, const std::vector<std::int32_t>& fh, int n) {
  return table_extent(file, fixhd(fh, n), fixhd(fh, n + 1), fixhd(fh, n + 2));
}

constexpr int kTwoDimensionalConstants[] = {FIXHD_LEVEL_CONST_START, FIXHD_ROW_CONST_START,
                                            FIXHD_COLUMN_CONST_START, FIXHD_FIELDS_CONST_START};

// Only the two packing digits that leave the words as plain 32-bit values can be read.
bool is_stored_packed(const std::int32_t* entry) {
  const std::int32_t packing = int_word(entry, LBPACK);
  const std::int32_t n1 = packing % 10;
  const std::int32_t n2 = (packing / 10) % 10;
  return (n1 != 0 && n1 != 2) || n2 != 0;
}

// The 0-based file words [first, end) that a field in use occupies, or nothing
// when they do not lie in the file at or after word FIXHD(160).
struct FieldExtent {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

std::optional<FieldExtent> field_extent(const std::int32_t* entry, std::int32_t data_start,
                                        std::int64_t file_words) {
  const std::int32_t rows = int_word(entry, LBROW);
  const std::int32_t columns = int_word(entry, LBNPT);
  if (rows < 0 || columns < 0 || data_start < 1) return std::nullopt;
  const FieldExtent extent{int_word(entry, LBEGIN),
                           int_word(entry, LBEGIN) + static_cast<std::int64_t>(rows) * columns};
  if (extent.first < static_cast<std::int64_t>(data_start) - 1 || extent.end > file_words) {
    return std::nullopt;
  }
  return extent;
}

std::vector<std::int32_t> read_fixed_header(const FileBytes& file) {
  return copy_words(file, 0, kFixedHeaderWords);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checking

LoadStatus check_fields_file_header(const FileBytes& file) {
  // The first six words fail the format's test.
  if (!is_valid_um_file(file)) return LoadStatus::not_valid;

  // The fixed header is cut short.
  if (words_in(file) < kFixedHeaderWords) return LoadStatus::not_valid;
  const std::vector<std::int32_t> fh = read_fixed_header(file);

  // A constant table that is present runs past the end of the file.
  if (integer_constants_extent(file, fh).kind == TableExtent::outside ||
      real_constants_extent(file, fh).kind == TableExtent::outside) {
    return LoadStatus::not_valid;
  }
  for (int n : kTwoDimensionalConstants) {
    if (word_table_extent(file, fh, n).kind == TableExtent::outside) return LoadStatus::not_valid;
  }
  return LoadStatus::loaded;
}

LoadStatus check_lookup_entry(const std::int32_t* entry, std::int32_t data_start,
                              std::int64_t file_words) {
  if (is_stored_packed(entry)) return LoadStatus::packed_fields;
  if (!field_extent(entry, data_start, file_words)) return LoadStatus::not_valid;
  return LoadStatus::loaded;
}

LoadStatus check_fields_file(const FileBytes& file, std::int32_t& count) {
  const LoadStatus header = check_fields_file_header(file);
  if (header != LoadStatus::loaded) return header;
  const std::vector<std::int32_t> fh = read_fixed_header(file);

  // A lookup table that is present (FIXHD(150) and FIXHD(152) at least 1) has
  // entries too short for their 64 words, or runs past the end of the file.
  // Without one no entry is in use.
  const std::int32_t entry_length = fixhd(fh, FIXHD_LOOKUP_ENTRY_LENGTH);
  if (fixhd(fh, FIXHD_LOOKUP_START) >= 1 && fixhd(fh, FIXHD_LOOKUP_COUNT) >= 1) {
    if (entry_length < kLookupEntryWords) return LoadStatus::not_valid;
    if (word_table_extent(file, fh, FIXHD_LOOKUP_START).kind != TableExtent::inside) {
      return LoadStatus::not_valid;
    }
  }
  // Each entry in use, in lookup order, counted as it is checked: its field
  // is stored packed or compressed (packed fields); then, its LBROW or
  // LBNPT is negative or its words do not lie in the file at or after word
  // FIXHD(160) (not valid). Counting and checking in one pass stops at the
  // first entry at fault, so a header that declares millions of entries
  // costs no more than the entries that pass.
  const std::int64_t lookup_first = static_cast<std::int64_t>(fixhd(fh, FIXHD_LOOKUP_START)) - 1;
  // Entries are read where they lie when the bytes are aligned for words
  // (a mapping always is), else through a copy.
  const bool aligned = reinterpret_cast<std::uintptr_t>(file.data) % alignof(std::int32_t) == 0;
  const std::int32_t data_start = fixhd(fh, FIXHD_DATA_START);
  const std::int64_t file_words = words_in(file);
  const std::int32_t declared = fixhd(fh, FIXHD_LOOKUP_COUNT);
  count = 0;
  if (lookup_first < 0) return LoadStatus::loaded;
  for (; count < declared; ++count) {
    // The count ends at the first entry whose LBFC is negative or lies past
    // the end, as count_lookup_entries counts.
    const std::int64_t lbfc = lookup_first + count * std::int64_t{entry_length} + (LBFC - 1);
    if (lbfc < 0 || lbfc >= file_words || file_word(file, lbfc) < 0) break;
    const unsigned char* bytes =
        file.data + (lookup_first + std::int64_t{count} * entry_length) * 4;
    std::array<std::int32_t, kLookupEntryWords> copy;
    const std::int32_t* entry = reinterpret_cast<const std::int32_t*>(bytes);
    if (!aligned) {
      std::memcpy(copy.data(), bytes, sizeof copy);
      entry = copy.data();
    }
    const LoadStatus status = check_lookup_entry(entry, data_start, file_words);
    if (status != LoadStatus::loaded) return status;
  }
  return LoadStatus::loaded;
}

// ---------------------------------------------------------------------------
// Loading

bool is_valid_um_file(const FileBytes& file) {
  constexpr int kTestedWords = 6;
  if (words_in(file) < kTestedWords) return false;
  auto word = [&](int n) { return file_word(file, n - 1); };
  const std::int32_t sub_model = word(FIXHD_SUB_MODEL);
  const std::int32_t vertical = word(FIXHD_VERT_COORD_TYPE);
  const std::int32_t horizontal = word(FIXHD_HORIZ_GRID_TYPE);
  const std::int32_t dataset = word(FIXHD_DATASET_TYPE);
  return word(FIXHD_DATA_SET_FORMAT) == -32768 && sub_model >= 1 && sub_model <= 4 &&
         vertical >= 1 && vertical <= 6 && horizontal >= 0 && horizontal <= 105 && dataset >= 1 &&
         dataset <= 10;
}

std::int32_t count_lookup_entries(const std::vector<std::int32_t>& fixed_header,
                                  const FileBytes& file) {
  if (fixed_header.size() < static_cast<std::size_t>(kFixedHeaderWords)) return 0;
  const std::int64_t start = fixhd(fixed_header, FIXHD_LOOKUP_START);
  const std::int64_t stride = fixhd(fixed_header, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t declared = fixhd(fixed_header, FIXHD_LOOKUP_COUNT);
  if (start < 1) return 0;
  std::int32_t count = 0;
  // Stops at the first entry whose LBFC is negative or lies past the end.
  while (count < declared) {
    const std::int64_t index = start - 1 + count * stride + (LBFC - 1);
    if (index < 0 || index >= words_in(file) || file_word(file, index) < 0) break;
    ++count;
  }
  return count;
}

std::vector<std::int32_t> read_word_table(const std::vector<std::int32_t>& fixed_header, int n,
                                          const FileBytes& file) {
  return read_table(file, word_table_extent(file, fixed_header, n));
}

LoadStatus load_fields_file(const FileBytes& file, UmFieldsFile& loaded, LookupCopy lookup) {
  loaded = UmFieldsFile{};
  std::int32_t count = 0;
  const LoadStatus status = check_fields_file(file, count);
  if (status != LoadStatus::loaded) return status;

  std::vector<std::int32_t> fh = read_fixed_header(file);
  fh[FIXHD_LOOKUP_COUNT - 1] = count;
  loaded.integer_constants = read_table(file, integer_constants_extent(file, fh));
  loaded.real_constants = read_table(file, real_constants_extent(file, fh));
  loaded.level_constants = read_word_table(fh, FIXHD_LEVEL_CONST_START, file);
  loaded.row_constants = read_word_table(fh, FIXHD_ROW_CONST_START, file);
  loaded.column_constants = read_word_table(fh, FIXHD_COLUMN_CONST_START, file);
  loaded.constant_fields = read_word_table(fh, FIXHD_FIELDS_CONST_START, file);
  if (lookup == LookupCopy::copied) loaded.lookup = read_word_table(fh, FIXHD_LOOKUP_START, file);
  loaded.fixed_header = std::move(fh);
  return LoadStatus::loaded;
}

const std::int32_t* lookup_in_place(const FileBytes& file,
                                    const std::vector<std::int32_t>& fixed_header,
                                    std::size_t& words) {
  words = 0;
  if (fixed_header.size() < static_cast<std::size_t>(kFixedHeaderWords)) return nullptr;
  const TableExtent extent = word_table_extent(file, fixed_header, FIXHD_LOOKUP_START);
  // A header image's extents are judged by the whole file; the view needs
  // the words in these bytes.
  if (extent.kind != TableExtent::inside ||
      static_cast<std::uint64_t>(extent.first + extent.count) * 4 > file.size ||
      reinterpret_cast<std::uintptr_t>(file.data) % alignof(std::int32_t) != 0) {
    return nullptr;
  }
  words = static_cast<std::size_t>(extent.count);
  return reinterpret_cast<const std::int32_t*>(file.data) + extent.first;
}

bool load_data_block(const FileBytes& file, UmFieldsFile& loaded) {
  return load_data_block(file, loaded, loaded.lookup.data(), loaded.lookup.size());
}

bool load_data_block(const FileBytes& file, UmFieldsFile& loaded, const std::int32_t* lookup,
                     std::size_t lookup_words) {
  loaded.data = nullptr;
  loaded.data_words = 0;
  if (loaded.fixed_header.size() < static_cast<std::size_t>(kFixedHeaderWords)) return false;
  const std::vector<std::int32_t>& fh = loaded.fixed_header;
  const std::int32_t count = fixhd(fh, FIXHD_LOOKUP_COUNT);
  const std::int64_t entry_length = fixhd(fh, FIXHD_LOOKUP_ENTRY_LENGTH);
  const std::int32_t data_start = fixhd(fh, FIXHD_DATA_START);
  if (count <= 0 || entry_length < kLookupEntryWords ||
      static_cast<std::int64_t>(lookup_words) < count * entry_length ||
      reinterpret_cast<std::uintptr_t>(file.data) % alignof(float) != 0) {
    return false;
  }

  // The block runs from word FIXHD(160) to the end of the field that ends last,
  // whatever the order of the fields, and takes in each field's LBLREC record
  // as far as the file holds it.
  const std::int64_t file_words = words_in(file);
  const std::int64_t first = static_cast<std::int64_t>(data_start) - 1;
  std::int64_t end = first;
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int32_t* entry = lookup + k * entry_length;
    const std::optional<FieldExtent> field = field_extent(entry, data_start, file_words);
    if (!field) return false;
    const std::int64_t record_end =
        std::min(file_words, field->first + std::max<std::int64_t>(int_word(entry, LBLREC), 0));
    end = std::max({end, field->end, record_end});
  }
  loaded.data = reinterpret_cast<const float*>(file.data + first * 4);
  loaded.data_words = static_cast<std::size_t>(end - first);
  return true;
}

}  // namespace tv
