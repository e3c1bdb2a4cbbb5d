// The command registry of the nsf tool. Each subcommand lives in its own cmd_<name>.cpp and registers
// itself with a static CommandRegistrar, together with its help: a summary, a line per argument and
// option, and the help topics it uses. main.cpp only dispatches and prints the help it finds here, so a
// new subcommand needs no change to any other file and `nsf help` / `nsf NAME --help` describe it at once.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nsftool {

// Arguments after the command name, split into positional arguments and "--option [value]" pairs.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags without a value map to ""
  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Get(const std::string& option, const std::string& fallback = "") const {
    auto it = options.find(option);
    return it == options.end() ? fallback : it->second;
  }
};

// What `nsf help` prints for a command.
struct CommandHelp {
  std::string summary;  // what the command does, one or two sentences
  // One row per positional argument and option, in usage order: {"DB", "the database"}, {"--title T", "..."}.
  // An option's row starts with the option's name.
  std::vector<std::pair<std::string, std::string>> arguments;
  std::vector<std::string> topics;  // help topics printed after the command's own help, e.g. {"notes"}
};

struct Command {
  std::string name;
  std::string usage;                       // e.g. "create DB [--title T]"
  std::vector<std::string> value_options;  // options that take a value, e.g. {"--title"}
  std::vector<std::string> flag_options;   // options without a value, e.g. {"--design"}
  std::size_t min_positional = 0;
  std::size_t max_positional = 0;
  int (*run)(const Args& args) = nullptr;  // exit status
  CommandHelp help = {};
};

inline std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

struct CommandRegistrar {
  explicit CommandRegistrar(Command command) {
    std::string name = command.name;
    Commands().emplace(std::move(name), std::move(command));
  }
};

// Help registered apart from a command (for a command registered without its help); the command's own
// help wins when it has a summary.
inline std::map<std::string, CommandHelp>& SeparateHelp() {
  static std::map<std::string, CommandHelp> help;
  return help;
}

struct CommandHelpRegistrar {
  CommandHelpRegistrar(std::string command, CommandHelp help) {
    SeparateHelp().emplace(std::move(command), std::move(help));
  }
};

// A help topic: a text that several commands refer to ("notes": the JSON form of notes).
struct HelpTopic {
  std::string name;
  std::string title;  // a heading, e.g. "Notes as JSON"
  std::string text;   // lines without indentation; printed indented
};

inline std::map<std::string, HelpTopic>& HelpTopics() {
  static std::map<std::string, HelpTopic> topics;
  return topics;
}

struct HelpTopicRegistrar {
  explicit HelpTopicRegistrar(HelpTopic topic) {
    std::string name = topic.name;
    HelpTopics().emplace(std::move(name), std::move(topic));
  }
};

// The help of a command: its own, else the separately registered one, else an empty help.
const CommandHelp& HelpOf(const Command& command);

}  // namespace nsftool
