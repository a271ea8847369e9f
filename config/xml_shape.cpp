// One pass over an XML text counting its elements and their nesting.
#include "config/xml_shape.h"

#include <cstring>

namespace tv {

namespace {

bool starts_with(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The position just past the first end after at, or the text's size.
std::size_t past(const std::string& text, std::size_t at, const char* end) {
  const std::size_t found = text.find(end, at);
  return found == std::string::npos ? text.size() : found + std::strlen(end);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

XmlShape xml_shape(const std::string& text) {
  XmlShape shape;
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (starts_with(text, i, "<!--")) {
      i = past(text, i + 4, "-->");
    } else if (starts_with(text, i, "<![CDATA[")) {
      i = past(text, i + 9, "]]>");
    } else if (starts_with(text, i, "<!") || starts_with(text, i, "<?")) {
      i = past(text, i + 2, ">");
    } else if (starts_with(text, i, "</")) {
      if (depth > 0) --depth;
      i = past(text, i + 2, ">");
    } else {
      // A start tag: its end is the first '>' outside a quoted value; a
      // value is quoted when a quote is the first thing after its '='.
      ++shape.elements;
      bool empty_element = false;
      bool after_equals = false;
      ++i;
      while (i < text.size() && text[i] != '>') {
        const char c = text[i];
        if (after_equals && (c == '"' || c == '\'')) {
          const std::size_t close = text.find(c, i + 1);
          i = close == std::string::npos ? text.size() : close + 1;
          after_equals = false;
          empty_element = false;
          continue;
        }
        if (c == '=') {
          after_equals = true;
        } else if (!is_space(c)) {
          after_equals = false;
        }
        if (!is_space(c)) empty_element = c == '/';
        ++i;
      }
      if (i < text.size()) ++i;
      // An empty element is read one level down too, and then left.
      if (depth + 1 > shape.depth) shape.depth = depth + 1;
      if (!empty_element) ++depth;
    }
  }
  return shape;
}

}  // namespace tv
