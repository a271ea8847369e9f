// A UM fields file mapped into memory: the validity test, the checks that
// decide whether it can be loaded, and its loaded tables and data block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv {

// The bytes of an input file. The data block is a float view into them, so
// their start must be 4-byte aligned (a mapping always is).
struct FileBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // When not negative, the length in words of the file whose first size
  // bytes these are: the checks judge a header image of a file (its words
  // up to the data) by the whole file's length.
  std::int64_t file_words = -1;
};

class MappedFile;

// The regular file at path, mapped read-only. Nothing when it cannot be
// opened, is not a regular file (a directory, a FIFO, a device) or cannot be
// mapped. An empty file gives a mapping of no bytes.
std::optional<MappedFile> map_input_file(const std::string& path);

// A read-only mapping, unmapped when the object goes.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  FileBytes bytes() const { return {static_cast<const unsigned char*>(address_), size_}; }

 private:
  friend std::optional<MappedFile> map_input_file(const std::string& path);
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// Hands the input's pages back to the system once they have been read, so a
// file of any size is converted in little memory. While an InputPageRelease
// lives on a thread, release_input_pages on that thread drops the resident
// pages of its mapping that the given words have used up; the mapping stays
// valid, and a later read fetches a page again from the file. Outside such a
// scope, and for memory outside the mapping, release_input_pages does
// nothing, so it may be called for any field's words.
class InputPageRelease {
 public:
  explicit InputPageRelease(const FileBytes& mapping);
  ~InputPageRelease();
  InputPageRelease(const InputPageRelease&) = delete;
  InputPageRelease& operator=(const InputPageRelease&) = delete;

 private:
  friend void release_input_pages(const void* words, std::size_t bytes);
  void release(std::uintptr_t first, std::uintptr_t end);

  std::uintptr_t mapping_first_ = 0;
  std::uintptr_t mapping_end_ = 0;
  // Bytes read since the last release that continue one another; their
  // whole pages go back in batches, and the partial pages at their ends
  // wait for the neighbouring words.
  std::uintptr_t pending_first_ = 0;
  std::uintptr_t pending_end_ = 0;
  InputPageRelease* outer_ = nullptr;
};

// The bytes from words on have been read and are not needed again soon.
void release_input_pages(const void* words, std::size_t bytes);

// The loaded file. The tables are owned copies of the file's words, empty when
// the file does not have them; the data block is used where it lies.
struct UmFieldsFile {
  std::vector<std::int32_t> fixed_header;  // 256 words; FIXHD(152) = entries in use
  std::vector<std::int32_t> integer_constants;
  std::vector<std::int32_t> real_constants;
  std::vector<std::int32_t> level_constants;
  std::vector<std::int32_t> row_constants;
  std::vector<std::int32_t> column_constants;
  std::vector<std::int32_t> constant_fields;
  std::vector<std::int32_t> lookup;  // the entries in use, FIXHD(151) words each
  // File words from FIXHD(160) on, up to the end of the last field in use;
  // points into the loaded bytes, which must outlive it.
  const float* data = nullptr;
  std::size_t data_words = 0;
};

enum class LoadStatus {
  loaded,
  not_valid,      // cut short or inconsistent: "is not a valid UM file"
  packed_fields,  // a field in use is stored packed or compressed
};

// The test of the first six words: FIXHD(1) = -32768, FIXHD(2) in 1..4,
// FIXHD(3) in 1..6, FIXHD(4) in 0..105, FIXHD(5) in 1..10.
bool is_valid_um_file(const FileBytes& file);

// Every check that decides whether a file can be loaded, in the order they
// run: the header checks, the lookup table's extent, then each entry in use
// in lookup order. count is set to the number of entries in use when the
// file passes. Nothing is copied but the fixed header.
LoadStatus check_fields_file(const FileBytes& file, std::int32_t& count);

// The first of those checks: the format's test of the first six words, the
// fixed header's length and the extents of the constant tables.
LoadStatus check_fields_file_header(const FileBytes& file);

// The check of one entry in use: its field is stored packed or compressed
// (packed fields); its LBROW or LBNPT is negative or its words do not lie in
// the file_words of the file at or after word data_start (not valid).
LoadStatus check_lookup_entry(const std::int32_t* entry, std::int32_t data_start,
                              std::int64_t file_words);

// Whether loading copies the entries in use of the lookup table, or leaves
// them where the bytes hold them (see lookup_in_place): a file of many
// fields has a table of tens of megabytes that its reader uses only once.
enum class LookupCopy { copied, in_place };

// Checks the file and loads the fixed header, the constant tables and, unless
// told to leave them in place, the entries in use of the lookup table. On
// failure loaded is left empty.
LoadStatus load_fields_file(const FileBytes& file, UmFieldsFile& loaded,
                            LookupCopy lookup = LookupCopy::copied);

// The entries in use of the lookup table of a file loaded from the same
// bytes, where the bytes hold them: words is set to FIXHD(151) x FIXHD(152)
// of the loaded header. nullptr, with words 0, when the table is absent or
// does not lie in the bytes.
const std::int32_t* lookup_in_place(const FileBytes& file,
                                    const std::vector<std::int32_t>& fixed_header,
                                    std::size_t& words);

// Entries in use: those before the first entry whose LBFC is negative, at most
// the FIXHD(152) declared; 0 without a lookup table (FIXHD(150) below 1).
std::int32_t count_lookup_entries(const std::vector<std::int32_t>& fixed_header,
                                  const FileBytes& file);

// FIXHD(n + 1) x FIXHD(n + 2) words from word FIXHD(n); empty when the table is
// absent (start word, or a dimension, below 1) or does not lie in the file.
std::vector<std::int32_t> read_word_table(const std::vector<std::int32_t>& fixed_header, int n,
                                          const FileBytes& file);

// Sets the data view of a file loaded from the same bytes. False when no entry
// is in use (and, defensively, when a field does not lie in the bytes or they
// are not aligned for floats).
bool load_data_block(const FileBytes& file, UmFieldsFile& loaded);

// The same with the entries in use given as lookup_words words at lookup, for
// a file loaded with its lookup table left in place.
bool load_data_block(const FileBytes& file, UmFieldsFile& loaded, const std::int32_t* lookup,
                     std::size_t lookup_words);

}  // namespace tv
