// Printing the nsf tool's help from the command registry and the help topics.
#pragma once
#include <cstdio>
#include <string>

#include "command.h"

namespace nsftool {

// One command: its usage, summary and a row per argument and option.
void PrintCommand(std::FILE* out, const Command& command);
// One topic: its title and text.
void PrintTopic(std::FILE* out, const HelpTopic& topic);
// The short usage: one line per command.
void PrintUsage(std::FILE* out);
// `nsf help [SUBJECT]`: everything, one command with its topics, or one topic. Gives the exit status
// (2 for an unknown subject, reported on stderr).
int PrintHelp(std::FILE* out, const std::string& subject);

}  // namespace nsftool
