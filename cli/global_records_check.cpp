// Reads the global-attributes file as a conversion does and names each
// record whose type the output has no place for.
#include "cli/global_records_check.h"

#include <sys/stat.h>

#include <cstdio>

#include "config/global_attributes.h"

namespace tv::cli {

namespace {

// The types whose records become global attributes of the output.
const char* const kWrittenTypes[] = {"string", "integer", "float", "double", "short", "byte"};

bool is_written_type(const std::string& type) {
  for (const char* written : kWrittenTypes) {
    if (type == written) return true;
  }
  return false;
}

}  // namespace

void warn_about_unwritten_global_records(const std::string& path) {
  // Only a regular file can be read twice: what a pipe holds is left for
  // the conversions.
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  GlobalAttributeSet set;
  if (!load_global_attributes(set, path)) return;
  for (const TypedAttribute& record : set.global_group.attributes) {
    if (is_written_type(record.type_name)) continue;
    std::fprintf(stderr,
                 "talvern: warning: %s: the record '%s' has the type '%s', which is not written "
                 "(the types are string, integer, float, double, short and byte)\n",
                 path.c_str(), record.name.c_str(), record.type_name.c_str());
  }
}

}  // namespace tv::cli
