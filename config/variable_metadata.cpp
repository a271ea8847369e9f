// The variable-metadata XML file: text attributes by STASH code and level type.
#include "config/variable_metadata.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/int_to_text.h"
#include "config/xml_shape.h"

namespace tv {

VariableMetadata::VariableMetadata() : default_entry{{}, "NULL"} {}
VariableMetadata::~VariableMetadata() = default;
VariableMetadata::VariableMetadata(VariableMetadata&&) noexcept = default;
VariableMetadata& VariableMetadata::operator=(VariableMetadata&&) noexcept = default;

namespace {

constexpr const char* kMalformed = "Malformed XML in file.\n";
constexpr const char* kStructureError = "Error in XML in file.\n";

bool report(const char* line) {
  std::fputs(line, stderr);
  return false;
}

bool named(const TiXmlElement& element, const char* name) {
  return element.ValueStr() == name;
}

TypedAttribute text_attribute(const std::string& name, const std::string& value) {
  return TypedAttribute{"string", name, {value}};
}

// Every child element that starts with text becomes one attribute; empty
// children and children starting with an element or a comment add nothing.
void append_child_texts(const TiXmlElement& parent, AttributeGroup& entry) {
  for (const TiXmlElement* child = parent.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (const char* text = child->GetText()) {
      entry.attributes.push_back(text_attribute(child->ValueStr(), text));
    }
  }
}

bool read_levels(const TiXmlElement& levels, std::vector<AttributeGroup>& entries) {
  for (const TiXmlElement* level = levels.FirstChildElement(); level != nullptr;
       level = level->NextSiblingElement()) {
    int type = 0;
    if (!named(*level, "level")) return report(kStructureError);
    if (level->QueryIntAttribute("type", &type) != TIXML_SUCCESS) return report(kStructureError);
    AttributeGroup entry{{}, int_to_text(type)};
    append_child_texts(*level, entry);
    entries.push_back(std::move(entry));
  }
  return true;
}

// The key is section * 1000 + item in wrapping 32-bit arithmetic, so that
// extreme attribute values give a key instead of undefined behaviour.
std::int32_t combined_stash_code(int section, int item) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(section) * 1000u +
                                   static_cast<std::uint32_t>(item));
}

bool read_variables(const TiXmlElement& variables, std::vector<AttributeGroup>& entries) {
  for (const TiXmlElement* variable = variables.FirstChildElement(); variable != nullptr;
       variable = variable->NextSiblingElement()) {
    int item = 0;
    int section = 0;
    const bool item_read = variable->QueryIntAttribute("stash_item", &item) == TIXML_SUCCESS;
    const bool section_read =
        variable->QueryIntAttribute("stash_section", &section) == TIXML_SUCCESS;
    if (!named(*variable, "variable") || !item_read || !section_read) {
      return report(kStructureError);
    }
    AttributeGroup entry{{}, int_to_text(combined_stash_code(section, item))};
    int model = 0;
    if (variable->QueryIntAttribute("model", &model) == TIXML_SUCCESS) entry.model = model;
    entry.attributes.push_back(text_attribute("stash_item", int_to_text(item)));
    entry.attributes.push_back(text_attribute("stash_section", int_to_text(section)));
    append_child_texts(*variable, entry);
    entries.push_back(std::move(entry));
  }
  return true;
}

// The first entry of the key wins, as in a walk from the start.
const AttributeGroup& find_entry(const std::vector<AttributeGroup>& entries,
                                 const VariableMetadata::FirstEntries& first,
                                 const AttributeGroup& fallback, std::int32_t code) {
  const std::string key = int_to_text(code);
  std::size_t from = 0;
  if (first.covered > 0 && first.covered <= entries.size()) {
    const auto found = first.at.find(key);
    if (found != first.at.end()) return entries[found->second];
    from = first.covered;
  }
  for (std::size_t i = from; i < entries.size(); ++i) {
    if (entries[i].key == key) return entries[i];
  }
  return fallback;
}

void index_first_entries(const std::vector<AttributeGroup>& entries,
                         VariableMetadata::FirstEntries& first) {
  first.at.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) first.at.emplace(entries[i].key, i);
  first.covered = entries.size();
}

// The parser reads up to a few bytes past a multi-byte character that the
// end of the text cuts off; these zero bytes keep those reads inside the text.
constexpr std::size_t kParsePadding = 64;

// The whole of a regular file of at most kMetadataMaxBytes; otherwise the
// reason it is not read. Opening does not wait on a FIFO, and a device or a
// directory is refused by its type before a byte is read.
bool read_regular_file(const std::string& path, std::string& text, std::string& refusal) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    ::close(fd);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    refusal = "is not a regular file";
    return false;
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMetadataMaxBytes) {
    refusal = "is larger than the " + std::to_string(kMetadataMaxBytes >> 20) +
              " MiB a metadata file may hold";
    return false;
  }
  char buffer[65536];
  std::size_t n;
  // A file that grows while it is read stops at the limit too.
  while (text.size() <= kMetadataMaxBytes &&
         (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, n);
  }
  if (text.size() > kMetadataMaxBytes) {
    refusal = "is larger than the " + std::to_string(kMetadataMaxBytes >> 20) +
              " MiB a metadata file may hold";
    return false;
  }
  return !std::ferror(file.get());
}

// Why the parser is not given text, or nothing: its recursion goes one call
// deeper for each level of nesting, and its tree takes about a hundred
// bytes for each element.
std::string shape_refusal(const std::string& text) {
  const XmlShape shape = xml_shape(text);
  if (shape.depth > kMetadataMaxDepth) {
    return "nests elements " + std::to_string(shape.depth) + " deep, deeper than the " +
           std::to_string(kMetadataMaxDepth) + " allowed";
  }
  if (shape.elements > kMetadataMaxElements) {
    return "holds " + std::to_string(shape.elements) + " elements, more than the " +
           std::to_string(kMetadataMaxElements) + " allowed";
  }
  return {};
}

// Line ends as the parser's own file loading leaves them: CR LF and a lone
// CR become LF, and the text ends at its first zero byte.
std::string normalised_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The deepest nesting of elements in a parsed document, walked without
// recursion.
std::size_t document_depth(const TiXmlDocument& document) {
  std::size_t deepest = 0;
  std::vector<std::pair<const TiXmlElement*, std::size_t>> pending;
  for (const TiXmlElement* e = document.FirstChildElement(); e; e = e->NextSiblingElement()) {
    pending.emplace_back(e, 1);
  }
  while (!pending.empty()) {
    const auto [element, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
      pending.emplace_back(c, depth + 1);
    }
  }
  return deepest;
}

struct ParseWork {
  VariableMetadata* metadata;
  const std::string* text;
};

void* parse_and_check(void* argument) {
  auto& work = *static_cast<ParseWork*>(argument);
  TiXmlDocument& document = *work.metadata->document;
  document.Parse(work.text->c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const std::size_t depth = document_depth(document);
  if (depth > kMetadataMaxDepth) {
    work.metadata->refusal = "nests elements " + std::to_string(depth) + " deep, deeper than the " +
                             std::to_string(kMetadataMaxDepth) + " allowed";
    // Freeing the tree recurses as deep as it nests: here, on this stack.
    work.metadata->document = std::make_unique<TiXmlDocument>();
    work.metadata->document->Parse("");
  }
  return nullptr;
}

// Parses text into the metadata's document. The parser recurses once for
// each level of nesting: the count of nesting above refuses deep files
// before they are parsed, and a text of many tags is parsed on a stack with
// room for one level per element besides, so that no text the count
// misjudges can overflow it; a tree deeper than the limit is refused and
// freed there.
void parse_with_room(VariableMetadata& metadata, const std::string& text) {
  ParseWork work{&metadata, &text};
  // No text nests deeper than it has '<': a file of few of them (the
  // bundled one has some hundreds) is parsed on the caller's stack.
  constexpr std::size_t kFewTags = 1024;
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) <= kFewTags) {
    parse_and_check(&work);
    return;
  }
  const std::size_t elements = xml_shape(text).elements;
  const std::size_t stack =
      std::min<std::size_t>(std::size_t{1} << 30, (std::size_t{8} << 20) + elements * 4096);
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    started = pthread_attr_setstacksize(&attributes, stack) == 0 &&
              pthread_create(&thread, &attributes, parse_and_check, &work) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    // No thread to be had: the count of nesting alone guards this stack.
    parse_and_check(&work);
  }
}

}  // namespace

VariableMetadata load_variable_metadata(const std::string& xml_path) {
  VariableMetadata metadata;
  metadata.document = std::make_unique<TiXmlDocument>();
  TiXmlDocument& document = *metadata.document;

  // Only a regular file is read (a directory reports an enormous size); the
  // document is parsed from our own copy, so what the parser reads past a
  // multi-byte character cut off by the end of the text lands in padding.
  std::string text;
  if (read_regular_file(xml_path, text, metadata.refusal)) {
    text = normalised_line_ends(text);
    metadata.refusal = shape_refusal(text);
  }
  if (metadata.refusal.empty() && !text.empty()) {
    text.append(kParsePadding, '\0');
    parse_with_room(metadata, text);
  } else {
    document.Parse("");
  }
  return metadata;
}

bool read_variable_metadata(VariableMetadata& metadata) {
  // A file that could not be opened or parsed is reported by the caller alone.
  if (!metadata.document || metadata.document->Error()) return false;

  // Only the first top-level element is read; any later one is ignored.
  const TiXmlElement* root = metadata.document->FirstChildElement();
  if (root == nullptr) return report(kMalformed);

  for (const TiXmlElement* section = root->FirstChildElement(); section != nullptr;
       section = section->NextSiblingElement()) {
    if (named(*section, "levels")) {
      if (!read_levels(*section, metadata.level_entries)) return false;
    } else if (named(*section, "variables")) {
      if (!read_variables(*section, metadata.variable_entries)) return false;
    }
  }
  index_first_entries(metadata.level_entries, metadata.first_level);
  index_first_entries(metadata.variable_entries, metadata.first_variable);
  return true;
}

const AttributeGroup& find_variable_entry(const VariableMetadata& metadata,
                                          std::int32_t stash_code) {
  return find_entry(metadata.variable_entries, metadata.first_variable, metadata.default_entry,
                    stash_code);
}

const AttributeGroup& find_variable_entry(const VariableMetadata& metadata, std::int32_t model,
                                          std::int32_t stash_code) {
  const std::string key = int_to_text(stash_code);
  for (const AttributeGroup& entry : metadata.variable_entries) {
    if (entry.key == key && (entry.model == 0 || model == 0 || entry.model == model)) {
      return entry;
    }
  }
  return metadata.default_entry;
}

const AttributeGroup& find_level_entry(const VariableMetadata& metadata, std::int32_t level_code) {
  return find_entry(metadata.level_entries, metadata.first_level, metadata.default_entry,
                    level_code);
}

}  // namespace tv
