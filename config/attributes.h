// Configured attributes: typed texts gathered into keyed groups.
#pragma once

#include <cstdint>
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
  // The sub-model a variable entry is for (its "model" attribute); 0: every
  // sub-model. Only the CF output's lookup tells sub-models apart.
  std::int32_t model = 0;
};

}  // namespace tv
