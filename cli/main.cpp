// The talvern program: converts UM fields files to CF netCDF files through
// the talvern library, and summarises fields files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "cli/info_in_child.h"
#include "cli/merge_command.h"

#ifndef TALVERN_VERSION
// Stands in when the build passes no TALVERN_VERSION, so that 'talvern --version' then prints
// "talvern unknown".
#define TALVERN_VERSION "unknown"
#endif

namespace {

const char* const kMainHelp =
    "Usage: talvern COMMAND [ARGUMENTS]\n"
    "\n"
    "Converts UM fields files into CF netCDF files.\n"
    "\n"
    "Commands:\n"
    "  convert FILE...   convert each FILE to FILE.nc\n"
    "  merge FILE...     merge the files of a run into one netCDF file (-o OUT)\n"
    "  info FILE         summarise a fields file without converting it\n"
    "  help [COMMAND]    show the help of talvern or of a command\n"
    "\n"
    "Options:\n"
    "  -h, --help        show this help\n"
    "  -V, --version     show the version\n"
    "\n"
    "Run 'talvern COMMAND --help' for the options of a command, and see talvern(1).\n";

// An empty command stands for the program's own help, which is how --help and a bare 'help' reach
// it. Help that was asked for goes to standard output with status 0; an unknown name goes to
// standard error with status 2.
int show_help(const std::string& command) {
  if (command == "convert") {
    std::fputs(tv::cli::kConvertHelp, stdout);
  } else if (command == "merge") {
    std::fputs(tv::cli::kMergeHelp, stdout);
  } else if (command == "info") {
    std::fputs(tv::cli::kInfoHelp, stdout);
  } else if (command.empty()) {
    std::fputs(kMainHelp, stdout);
  } else {
    std::fprintf(stderr, "talvern: unknown command '%s'\nTry 'talvern --help'.\n", command.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // Running without a command is bad usage, so the help goes to standard error here and standard
    // output stays empty for a pipeline.
    std::fputs(kMainHelp, stderr);
    return 2;
  }
  const std::string& command = args[0];
  // The list is not empty at this point, so begin() + 1 is at most end(); a command on its own
  // gives an empty rest.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "convert") return tv::cli::run_convert_command(rest);
  if (command == "merge") return tv::cli::run_merge_command(rest);
  if (command == "info") return tv::cli::run_info_in_child(rest);
  // Only the first word after 'help' is looked at; further words are ignored.
  if (command == "help") return show_help(rest.empty() ? "" : rest[0]);
  if (command == "--help" || command == "-h") return show_help("");
  if (command == "--version" || command == "-V") {
    std::printf("talvern %s\n", TALVERN_VERSION);
    return 0;
  }
  // An empty first argument has no dash to test and is reported below as unknown command ''.
  if (!command.empty() && command[0] == '-') {
    std::fprintf(stderr, "talvern: unknown option '%s'\nTry 'talvern --help'.\n", command.c_str());
  } else {
    std::fprintf(stderr, "talvern: unknown command '%s'\nTry 'talvern --help'.\n", command.c_str());
  }
  return 2;
}
