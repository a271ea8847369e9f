// The variable-metadata XML file: text attributes by STASH code and level type.
#include "config/variable_metadata.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/int_to_text.h"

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

const AttributeGroup& find_entry(const std::vector<AttributeGroup>& entries,
                                 const AttributeGroup& fallback, std::int32_t code) {
  const std::string key = int_to_text(code);
  for (const AttributeGroup& entry : entries) {
    if (entry.key == key) return entry;
  }
  return fallback;
}

// The parser reads up to a few bytes past a multi-byte character that the
// end of the text cuts off; these zero bytes keep those reads inside the text.
constexpr std::size_t kParsePadding = 64;

bool read_regular_file(const std::string& path, std::string& text) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  struct stat status;
  if (!file || fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  return !std::ferror(file.get());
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

}  // namespace

VariableMetadata load_variable_metadata(const std::string& xml_path) {
  VariableMetadata metadata;
  metadata.document = std::make_unique<TiXmlDocument>();
  TiXmlDocument& document = *metadata.document;

  // Only a regular file is read (a directory reports an enormous size); the
  // document is parsed from our own copy, so what the parser reads past a
  // multi-byte character cut off by the end of the text lands in padding.
  std::string text;
  if (read_regular_file(xml_path, text)) {
    text = normalised_line_ends(text);
    text.append(kParsePadding, '\0');
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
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
  return true;
}

const AttributeGroup& find_variable_entry(const VariableMetadata& metadata,
                                          std::int32_t stash_code) {
  return find_entry(metadata.variable_entries, metadata.default_entry, stash_code);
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
  return find_entry(metadata.level_entries, metadata.default_entry, level_code);
}

}  // namespace tv
