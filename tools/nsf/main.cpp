// The nsf admin tool: creates and inspects databases of the note store, JSON in and JSON out. This file
// parses the command line and dispatches through the command registry; `nsf help` and `nsf CMD --help`
// print the help that the commands registered.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "help.h"

// Output that could not be written is a failure whatever the command did: the final flush and close of
// standard output are checked, and a command that succeeded then exits 1 with one error line (one that
// failed has said why already and keeps its exit code).
int FinishOutput(const char* name, int rc) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int error = flushed ? 0 : (errno ? errno : EIO);
  if (std::fclose(stdout) != 0 && !error) error = errno ? errno : EIO;
  if (!error || rc != 0) return rc;
  std::fprintf(stderr, "nsf %s: standard output: %s\n", name, std::strerror(error));
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    nsftool::PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    if (argc > 3) {
      std::fprintf(stderr, "usage: nsf help [COMMAND | TOPIC]\n");
      return 2;
    }
    return FinishOutput("help", nsftool::PrintHelp(stdout, argc == 3 ? argv[2] : ""));
  }
  auto it = nsftool::Commands().find(argv[1]);
  if (it == nsftool::Commands().end()) {
    std::fprintf(stderr, "nsf: unknown command '%s'\n", argv[1]);
    nsftool::PrintUsage(stderr);
    return 2;
  }
  const nsftool::Command& command = it->second;
  nsftool::Args args;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") return FinishOutput(command.name.c_str(), nsftool::PrintHelp(stdout, command.name));
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      bool takes_value = false, is_flag = false;
      for (const auto& o : command.value_options) takes_value = takes_value || o == arg;
      for (const auto& o : command.flag_options) is_flag = is_flag || o == arg;
      if (!takes_value && !is_flag) {
        std::fprintf(stderr, "nsf %s: unknown option %s\nusage: nsf %s\n", command.name.c_str(), arg.c_str(),
                     command.usage.c_str());
        return 2;
      }
      if (takes_value) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "nsf %s: option %s needs a value\n", command.name.c_str(), arg.c_str());
          return 2;
        }
        args.options[arg] = argv[++i];
      } else {
        args.options[arg] = "";
      }
    } else {
      args.positional.push_back(arg);
    }
  }
  if (args.positional.size() < command.min_positional || args.positional.size() > command.max_positional) {
    std::fprintf(stderr, "usage: nsf %s\n(nsf %s --help describes the arguments)\n", command.usage.c_str(),
                 command.name.c_str());
    return 2;
  }
  const int rc = command.run(args);
  return FinishOutput(command.name.c_str(), rc);
}
