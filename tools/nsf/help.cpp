// The help of the nsf tool: prints what the commands registered (usage, summary, arguments) and the help
// topics they refer to (the data directory rule, the JSON forms of notes, views and formula values).
#include "help.h"

#include <cstdio>
#include <set>
#include <string_view>

#include "platform/core/ini.h"

namespace nsftool {

// Turns the registered commands and topics into word-wrapped text. PrintHelp looks a subject up in
// the registry maps and hands it to PrintCommand or PrintTopic, which lay out their text through
// Wrapped. HelpOf chooses the help by its summary: one without a summary gives way to the
// separately registered one. The static registrars at the end fill the topic and separate-help
// maps during static initialization; each map is built on first use, so the order in which source
// files initialize does not matter. Registration uses emplace, so a second entry under the same
// name is ignored.
const CommandHelp& HelpOf(const Command& command) {
  if (!command.help.summary.empty()) return command.help;
  auto it = SeparateHelp().find(command.name);
  return it != SeparateHelp().end() ? it->second : command.help;
}

namespace {

// Counted in bytes, as string sizes are, so a line with multi-byte characters wraps earlier than
// its visible width.
constexpr std::size_t kWidth = 100;

// Writes `text` word-wrapped to kWidth columns; the first line after `first`, later lines after `indent`
// blanks. Each line of the text starts a new line; blanks that open it indent it (and its continuation).
void Wrapped(std::FILE* out, std::string_view first, std::size_t indent, std::string_view text) {
  bool first_line = true;
  // The test is <= so that an empty text still prints one line holding `first`. For the same
  // reason a text that ends in a newline prints one more line, with nothing but the indent.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t nl = std::min(text.find('\n', start), text.size());
    const std::string_view para = text.substr(start, nl - start);
    // For an empty or all-blank line the search gives npos, and min turns that into the line's
    // length, so the word loop below does not run.
    const std::size_t hang = std::min(para.find_first_not_of(' '), para.size());
    std::string line = first_line ? std::string(first) : std::string(indent, ' ');
    line.append(hang, ' ');
    first_line = false;
    // A line that opens with blanks continues two columns further in, so its entries stay apart.
    // With indent 4 and two opening blanks the line starts at column 6 and continues at column 8;
    // without opening blanks it continues at column 4.
    const std::size_t continuation = indent + hang + (hang ? 2 : 0);
    bool has_words = false;
    for (std::size_t pos = hang; pos < para.size();) {
      const std::size_t end = std::min(para.find(' ', pos), para.size());
      const std::string_view word = para.substr(pos, end - pos);
      // Two blanks in a row give an empty word, which is skipped, so runs of blanks inside a line
      // come out as one.
      if (!word.empty()) {
        // The 1 is the joining blank: after 90 columns a word of 9 still fits (100), a word of 10
        // wraps (101). The has_words test keeps a word longer than the width from leaving an empty
        // line before it; such a word stands whole on its own line.
        if (has_words && line.size() + 1 + word.size() > kWidth) {
          std::fprintf(out, "%s\n", line.c_str());
          line.assign(continuation, ' ');
          has_words = false;
        }
        if (has_words) line += ' ';
        line += word;
        has_words = true;
      }
      pos = end + 1;
    }
    std::fprintf(out, "%s\n", line.c_str());
    start = nl + 1;
  }
}

// Takes the row name up to its first blank: "--title T" gives "--title". Without a blank find
// gives npos and the whole name is returned.
std::string OptionName(const std::string& row) { return row.substr(0, row.find(' ')); }

}  // namespace

void PrintCommand(std::FILE* out, const Command& command) {
  const CommandHelp& help = HelpOf(command);
  std::fprintf(out, "nsf %s\n", command.usage.c_str());
  Wrapped(out, "    ", 4, help.summary.empty() ? "(no description)" : help.summary);
  std::size_t column = 0;
  for (const auto& [name, _] : help.arguments) column = std::max(column, name.size());
  // Every option the command accepts gets a row; one registered without a description says so.
  std::vector<std::pair<std::string, std::string>> rows = help.arguments;
  // Row names are reduced to their first word, because the command lists its options bare
  // ("--key") while the help row carries the value's placeholder ("--key K").
  std::set<std::string> described;
  for (const auto& [name, _] : rows) described.insert(OptionName(name));
  // Goes over pointers to the two lists so that neither is copied. Missing options are added to
  // `rows`, a copy, so the registered help stays unchanged.
  for (const auto* list : {&command.value_options, &command.flag_options})
    for (const std::string& option : *list)
      if (!described.count(option)) rows.emplace_back(option, "(no description)");
  // Measured again because the added options may be longer than the described names.
  for (const auto& [name, _] : rows) column = std::max(column, name.size());
  for (const auto& [name, text] : rows) {
    std::string first = "      " + name;
    // Pads the name to where the description starts: 6 blanks, the longest name, 2 blanks. With a
    // longest name of 9 the text begins at column 17, and wrapped lines align with it. The column
    // is at least as wide as each name, so resize does not cut one.
    first.resize(6 + column + 2, ' ');
    Wrapped(out, first, 6 + column + 2, text);
  }
}

void PrintTopic(std::FILE* out, const HelpTopic& topic) {
  std::fprintf(out, "%s\n", topic.title.c_str());
  Wrapped(out, "    ", 4, topic.text);
  // The directory is asked for when the topic is printed, not when it is registered, so the line
  // shows the setting in force for this run. The test depends on the name given to data_topic
  // below.
  if (topic.name == "data") Wrapped(out, "    ", 4, "The data directory now: " + plat::IniDataDirectory());
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: nsf COMMAND ARGS...  (nsf help [COMMAND | TOPIC], nsf COMMAND --help)\ncommands:\n");
  // The map is ordered by name, so the commands come out alphabetically whatever order they
  // registered in.
  for (const auto& [name, command] : Commands()) std::fprintf(out, "  nsf %s\n", command.usage.c_str());
}

int PrintHelp(std::FILE* out, const std::string& subject) {
  if (subject.empty()) {
    std::fprintf(out,
                 "nsf creates and inspects databases of the note store: notes go in and come out as JSON.\n"
                 "usage: nsf COMMAND ARGS...  (nsf help COMMAND or nsf COMMAND --help for one command,\n"
                 "       nsf help TOPIC for one topic)\n\ncommands:\n");
    // Commands are printed here without their topics; each topic follows once in the section below
    // instead of after each command that refers to it.
    for (const auto& [name, command] : Commands()) {
      PrintCommand(out, command);
      std::fputc('\n', out);
    }
    std::fprintf(out, "topics:\n");
    for (const auto& [name, topic] : HelpTopics()) {
      // Shows the key in brackets before the title, since the key is what `nsf help TOPIC`
      // expects.
      std::fprintf(out, "[%s] ", name.c_str());
      PrintTopic(out, topic);
      std::fputc('\n', out);
    }
    return 0;
  }
  // Commands are looked up before topics, so a topic with the same name as a command could not be
  // reached by its name.
  if (auto c = Commands().find(subject); c != Commands().end()) {
    PrintCommand(out, c->second);
    for (const std::string& name : HelpOf(c->second).topics) {
      auto t = HelpTopics().find(name);
      // A command may name a topic that nobody registered; it is passed over and the rest of the
      // help still prints.
      if (t == HelpTopics().end()) continue;
      std::fputc('\n', out);
      PrintTopic(out, t->second);
    }
    return 0;
  }
  if (auto t = HelpTopics().find(subject); t != HelpTopics().end()) {
    PrintTopic(out, t->second);
    return 0;
  }
  std::fprintf(stderr, "nsf help: no command or topic '%s'\n", subject.c_str());
  PrintUsage(stderr);
  return 2;
}

namespace {

// The literals join into one string without newlines, so Wrapped treats the whole text as one
// paragraph. A new literal needs its own blank at the seam or two words run together.
const HelpTopicRegistrar data_topic({"data", "Databases (DB) and the data directory",
    "DB names a database file relative to the data directory: the Directory setting of NOTES.INI, else the "
    "folder that holds NOTES.INI. NOTES.INI is the file named by the environment variable NOTES_INI, else "
    "notes.ini in the current folder. Names are matched without regard to case, '\\' and '/' both separate "
    "folders, and create makes missing folders. An absolute path is accepted only when it lies inside the "
    "data directory; '..' that leads outside it, NUL bytes and names of other servers (\"Server!!db.nsf\") are "
    "refused. Files named by attach, @file and extract are ordinary paths of this machine. Commands that change "
    "notes (put, attach, rm, folder, acl, eval --save, and rt with any METHOD but dump) hold the database's "
    "writer lock, which the web host holds around its writes, from before they read a note until they have "
    "saved it: they wait up to 7.5 seconds while another writer has it, then report \"Database is busy\" and "
    "exit 1 without changing anything."});

// Here "\n" ends each entry and the two blanks after it indent the next one; Wrapped then
// continues a long entry at column 8. A literal without "\n" goes on with the same entry.
const HelpTopicRegistrar notes_topic({"notes", "Notes as JSON (put reads them, get writes them)",
    "A note is a JSON object of items; each member's value gives the item's type:\n"
    "  \"text\" text;  [\"a\", \"b\"] text list;  12.5 number;  [1, 2] number list\n"
    "  {\"@time\": \"2026-12-12T17:24:58.00Z\"} time (ISO 8601; a date alone \"2026-12-24\", a time alone "
    "\"17:24:58.00\"; input may carry an offset \"+01:00\");  [{\"@time\": ...}, ...] time list\n"
    "  {\"@cd\": \"base64\"} rich text (composite records)\n"
    "  {\"@file\": \"path\"} an attachment read from a file of this machine, named after the member (after the "
    "file when the member is \"$FILE\"); get writes {\"@file\": name, \"size\": N, \"compression\": N}\n"
    "  {\"@type\": N, \"base64\": \"...\"} a value of any type N as its stored bytes\n"
    "  {\"@flags\": [\"summary\", \"names\", ...], \"value\": V} item flags (sign, seal, summary, authors, names, "
    "protected, readers or a number) with a value V of the forms above\n"
    "  {\"@items\": [V1, V2, ...]} several items of the same name, in order\n"
    "Members whose names start with \"@\" are the note's header (\"@unid\", \"@noteid\", \"@class\", \"@created\", "
    "\"@modified\", \"@sequence\"): get writes them, put ignores them. Input must be one JSON object in UTF-8 "
    "and nothing after it; numbers must be finite, and names and texts must not hold NUL characters. Output is always valid "
    "UTF-8: a text whose stored bytes do not convert (a NUL, which stands for a line break, or damaged "
    "characters) is written in the {\"@type\", \"base64\"} form, which put reads back unchanged, and a "
    "name that does not convert shows U+FFFD; a warning on standard error names the item."});

// The line that starts with three blanks begins at column 7 and continues at column 9 (4 + 3 + 2).
const HelpTopicRegistrar views_topic({"views", "Views as JSON (view create reads them, view read writes them)",
    "A view or folder design is a JSON object:\n"
    "  {\"name\": \"By subject\", \"selection\": \"SELECT Form = \\\"Memo\\\"\", \"folder\": false,\n"
    "   \"columns\": [{\"title\": \"Subject\", \"item\": \"Subject\", \"formula\": \"\", \"sort\": \"ascending\", "
    "\"categorized\": false, \"response\": false, \"width\": 10}]}\n"
    "\"name\" is required; a folder (\"folder\": true) holds the documents put into it with nsf folder. A column "
    "shows the item named by \"item\" or the value of \"formula\"; \"sort\" is \"ascending\", \"descending\" or "
    "null; a categorized column is sorted. view read writes one JSON object a line: {\"position\": \"1.2\", "
    "\"noteid\": ..., \"unid\": ..., \"indent\": N, \"category\": false, \"values\": [...]}, with column values "
    "in the forms of formula values (nsf help values) and null for an empty column."});

// The view command lists this topic after "views", whose text refers to it for the column values.
const HelpTopicRegistrar values_topic({"values", "Formula values as JSON (eval and view read write them)",
    "Text is a JSON string, a number a JSON number, a time {\"@time\": ISO 8601} (a range \"from/to\"), a list "
    "a JSON array of its entries, an error {\"@error\": \"text\"}. A number that is not finite (an overflow) "
    "is an error value."});

// Help for the commands whose files register no help of their own.
const CommandHelpRegistrar attach_help("attach", {
    "Attaches a file of this machine to a note (compressed) and saves the note.",
    {{"DB", "the database (nsf help data)"},
     {"UNID", "the note's universal id, 32 hexadecimal digits"},
     {"FILE", "the file to attach, a path of this machine"},
     {"--name N", "the attachment's name (default: the file's name)"}},
    {"data"}});

// The key must equal the name the command registers under, since HelpOf looks it up by that name.
// If the command gains a summary of its own, this entry is no longer used.
const CommandHelpRegistrar extract_help("extract", {
    "Writes the bytes of a note's attachment to a file.",
    {{"DB", "the database (nsf help data)"},
     {"UNID", "the note's universal id"},
     {"NAME", "the attachment's name (matched without regard to case)"},
     {"OUT", "the file to write, a path of this machine"}},
    {"data"}});

const CommandHelpRegistrar folder_help("folder", {
    "Puts documents into a folder or takes them out.",
    {{"add|remove", "what to do"},
     {"DB", "the database (nsf help data)"},
     {"FOLDER", "the folder's name"},
     {"UNID...", "the universal ids of the documents"}},
    {"data"}});

const CommandHelpRegistrar search_help("search", {
    "Prints the universal ids of the documents that a selection formula selects, one a line.",
    {{"DB", "the database (nsf help data)"},
     {"FORMULA", "the selection formula, e.g. 'SELECT Form = \"Memo\"'"}},
    {"data"}});

// Each option row must start with the option exactly as the command declares it; otherwise
// PrintCommand adds a second row for it marked "(no description)". The topics are printed in the
// order listed here.
const CommandHelpRegistrar view_help("view", {
    "view create makes a view or folder design from the JSON description on standard input and prints its "
    "universal id; view read prints a view's entries in view order, one JSON object a line.",
    {{"create|read", "what to do"},
     {"DB", "the database (nsf help data)"},
     {"VIEW", "the view's or folder's name (read only)"},
     {"--key K", "read only the entries whose first sorted column equals K"},
     {"--start N", "begin at the Nth entry (1 is the first)"},
     {"--count N", "read at most N entries"},
     {"--descendants-of NOTEID", "read only the entries below the entry of that note id (as view read prints it)"}},
    {"data", "views", "values"}});

}  // namespace

}  // namespace nsftool
