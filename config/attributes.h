// Configured attributes: typed texts gathered into keyed groups.
#pragma once

#include <string>
#include <vector>

namespace tv {

struct TypedAttribute {
  std::string type_name;
  std::string name;
  std::vector<std::string> values;
};

struct AttributeGroup {
  std::vector<TypedAttribute> attributes;
  std::string key;
};

}  // namespace tv
