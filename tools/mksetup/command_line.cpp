/*
 * Parses a command's arguments against its option table, and builds the command's help, the tool's
 * help and a troff manual page from the same tables. ParseCommandLine reads the arguments in one
 * pass. It looks each option up in the command's own options and then in the common ones, collects
 * the option's values and hands it to AddOption, which sets the common options as fields of
 * CommandLine and keeps every other option in order. CommonOptionsOf and FindLong/FindShort apply
 * the same rule for -v, so the help and the parser agree on whether a command has it. OptionForm
 * is shared by the plain help and the manual, where Troff escapes the text.
 */
#include "tools/mksetup/command_line.h"

#include <cstdio>

namespace mksetup
{
namespace
{
// Options of every command; -v where the command says what it shows.
const OptionSpec kCommonOptions[] = {
    {kOptionQuiet, "quiet", 'q', nullptr, "print only errors and warnings"},
    {kOptionVerbose, "verbose", 'v', nullptr,
     "print more (build, list, test: each command's help says what)"},
    {kOptionHelp, "help", 'h', nullptr, "show this help"},
    {kOptionVersion, "version", 0, nullptr, "show the version"},
};

// The common options as `command` takes them: -v with its own help, or
// none.
std::vector<OptionSpec> CommonOptionsOf(const CommandSpec* command)
{
    std::vector<OptionSpec> options;
    for (const OptionSpec& option : kCommonOptions)
    {
        // For a command, -v is listed only if the command sets verboseHelp, and then with that
        // text; for the tool's help (null command) the generic entry stays.
        if (command && option.id == kOptionVerbose)
        {
            if (!command->verboseHelp)
                continue;
            // A copy, so the shared table keeps its generic help for the tool's help.
            OptionSpec own = option;
            own.help = command->verboseHelp;
            options.push_back(own);
            continue;
        }
        options.push_back(option);
    }
    return options;
}

// The numbers match the ExitCode values (kExitOk 0 through kExitNoCopyBuffer 255); change both
// together.
const char kExitCodeTable[] =
    "  0    success\n"
    "  1    failed: build failed; an entry could not be written or its name is refused\n"
    "  2    no archive: FILE cannot be opened, is no regular file, or holds no archive\n"
    "  3    damaged: an entry fails its checksum, or the archive is damaged or cut short\n"
    "  9    out of memory for the decoder's window\n"
    "  64   usage error: an unknown option, a missing value, wrong arguments\n"
    "  255  out of memory for the copy buffer\n";

// How many arguments an option takes: 0, 1, or 2 ("CERT KEY").
int ValueCount(const OptionSpec& option)
{
    // An optional value (acceptsNext) counts as 0 values because the parser reads it on its own
    // path, never through the count.
    if (!option.valueName || option.acceptsNext)
        return 0;
    // One value plus one per blank: "EXE" gives 1, "CERT KEY" gives 2.
    int count = 1;
    for (const char* p = option.valueName; *p; ++p)
        count += *p == ' ';
    return count;
}

std::string OptionName(const OptionSpec& option)
{
    // Messages prefer the long form: an option with both names is reported as "--output", not
    // "-o".
    return option.longName ? std::string("--") + option.longName
                           : std::string("-") + option.shortName;
}

const OptionSpec* FindLong(const CommandSpec& command, const std::string& name)
{
    for (const OptionSpec& option : command.options)
        if (option.longName && name == option.longName)
            return &option;
    // Searched after the command's own options, so a command's option with the same name shadows a
    // common one; -v is found only when the command has verboseHelp.
    for (const OptionSpec& option : kCommonOptions)
        if (name == option.longName && (option.id != kOptionVerbose || command.verboseHelp))
            return &option;
    return nullptr;
}

const OptionSpec* FindShort(const CommandSpec& command, char name)
{
    for (const OptionSpec& option : command.options)
        if (option.shortName && option.shortName == name)
            return &option;
    // --version has shortName 0, so it is never found by a short name.
    for (const OptionSpec& option : kCommonOptions)
        if (option.shortName == name && (option.id != kOptionVerbose || command.verboseHelp))
            return &option;
    return nullptr;
}

// Whether `argument` is an option the command knows ("-o", "--output=X").
bool IsOptionOf(const CommandSpec& command, const std::string& argument)
{
    if (argument.size() < 2 || argument[0] != '-')
        return false;
    if (argument[1] != '-')
        return FindShort(command, argument[1]) != nullptr;
    // For "--output=X", substr(2, 8 - 2) gives "output"; with no '=', find returns npos, and npos
    // - 2 makes substr take the rest. A bare "--" is not an option.
    return argument.size() > 2 &&
           FindLong(command, argument.substr(2, argument.find('=') - 2)) != nullptr;
}

// The name of the option's value number `index` ("KEY" of "CERT KEY").
std::string ValueName(const OptionSpec& option, size_t index)
{
    std::string names = option.valueName;
    size_t begin = 0;
    // Skips `index` blanks: for "CERT KEY" and index 1, begin becomes 5. If there are fewer
    // blanks, begin becomes npos.
    for (size_t i = 0; i < index && begin != std::string::npos; ++i)
        begin = names.find(' ', begin) == std::string::npos ? std::string::npos
                                                            : names.find(' ', begin) + 1;
    if (begin == std::string::npos)
        return names;
    // Without a further blank, find gives npos and substr runs to the end, so index 1 of "CERT
    // KEY" is "KEY".
    return names.substr(begin, names.find(' ', begin) - begin);
}

void AddOption(const OptionSpec& option, std::vector<std::string> values, CommandLine* line)
{
    switch (option.id)
    {
    // The common options never reach line->options; quiet and verbose both write verbosity, so the
    // last one given wins.
    case kOptionHelp:
        line->help = true;
        return;
    case kOptionVersion:
        line->version = true;
        return;
    case kOptionQuiet:
        line->verbosity = -1;
        return;
    case kOptionVerbose:
        line->verbosity = 1;
        return;
    default:
        line->options.push_back({option.id, std::move(values)});
        return;
    }
}

// "-o, --output OUT", "    --uninstaller [EXE]": the option as the help
// shows it.
std::string OptionForm(const OptionSpec& option)
{
    // Two blanks stand in for a missing short name, so long names line up: "    --uninstaller
    // [EXE]".
    std::string form = option.shortName ? std::string("-") + option.shortName : "  ";
    if (option.longName)
        form += std::string(option.shortName ? ", " : "  ") + "--" + option.longName;
    if (option.valueName)
        form += option.acceptsNext ? std::string(" [") + option.valueName + "]"
                                   : std::string(" ") + option.valueName;
    return form;
}

std::string OptionsHelp(const std::vector<OptionSpec>& options)
{
    std::string text;
    for (const OptionSpec& option : options)
    {
        const std::string form = OptionForm(option);
        const size_t kHelpColumn = 26;
        text += "  " + form;
        // The help starts at column 26, counting the two leading blanks. "-o, --output OUT" is 16
        // characters, so it is padded by 26 - 16 - 2 = 8 blanks. A form reaching the column puts
        // the help on the next line, indented to 26.
        text += form.size() + 2 < kHelpColumn ? std::string(kHelpColumn - form.size() - 2, ' ')
                                              : "\n" + std::string(kHelpColumn, ' ');
        // Continuation lines of the help text line up with its first line.
        for (const char* p = option.help; *p; ++p)
        {
            text += *p;
            if (*p == '\n')
                text += std::string(kHelpColumn, ' ');
        }
        text += "\n";
    }
    return text;
}
} // namespace

bool ParseCommandLine(const CommandSpec& command, const std::vector<std::string>& args,
                      CommandLine* line, std::string* error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // A lone "-", anything not starting with '-', and everything after "--" are positional, so
        // options and arguments may be mixed.
        if (optionsEnded || a.size() < 2 || a[0] != '-')
        {
            line->arguments.push_back(a);
            continue;
        }
        // The "--" itself is dropped, not kept as an argument.
        if (a == "--")
        {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option;
        std::string attached;
        bool hasAttached = false;
        if (a[1] == '-')
        {
            size_t equals = a.find('=');
            // Without '=', the substr length is npos and the whole rest is the name.
            option = FindLong(
                command, a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos)
            {
                // "--name=" attaches an empty value, which still counts as given.
                attached = a.substr(equals + 1);
                hasAttached = true;
            }
        }
        else
        {
            option = FindShort(command, a[1]);
            // "-ofile" attaches "file"; for a flag, this is rejected below.
            if (a.size() > 2)
            {
                attached = a.substr(2);
                hasAttached = true;
            }
        }
        if (!option)
        {
            *error = "unknown option " + (a[1] == '-' ? a.substr(0, a.find('=')) : a.substr(0, 2));
            return false;
        }
        const std::string name = OptionName(*option);
        int count = ValueCount(*option);
        std::vector<std::string> values;
        // The optional value is taken only when attached or when acceptsNext approves the next
        // argument; otherwise the option is kept with no values.
        if (option->acceptsNext)
        {
            if (hasAttached)
                values.push_back(attached);
            else if (i + 1 < args.size() && option->acceptsNext(args[i + 1]))
                values.push_back(args[++i]);
        }
        else if (count == 0)
        {
            if (hasAttached)
            {
                // "-qv": flags are not bundled.
                *error = a[1] == '-' ? "option " + name + " takes no value" : "unknown option " + a;
                return false;
            }
        }
        else
        {
            if (hasAttached)
            {
                // "--sign=CERT" can carry only one of two values, so it is refused rather than
                // left half filled.
                if (count > 1)
                {
                    *error = "option " + name + " takes " + std::to_string(count) + " arguments (" +
                             option->valueName + "), not " + a;
                    return false;
                }
                values.push_back(attached);
            }
            // An attached value already fills a one-value option, so this loop then reads nothing.
            while ((int)values.size() < count)
            {
                if (i + 1 >= args.size())
                {
                    *error = "option " + name + " needs " + option->valueName;
                    return false;
                }
                // An option where one of several values belongs ("--sign
                // CERT -o OUT"): that value was forgotten.
                const std::string& next = args[i + 1];
                // Checked only for options with several values; a single value may start with a
                // dash, so "-o -x" takes "-x" as the value.
                if (count > 1 && IsOptionOf(command, next))
                {
                    *error = "option " + name + " needs " + option->valueName + ": " +
                             ValueName(*option, values.size()) + " is missing before " + next;
                    return false;
                }
                // ++i consumes the value so the outer loop skips it.
                values.push_back(args[++i]);
            }
        }
        AddOption(*option, std::move(values), line);
    }
    // --help and --version skip the argument count, so "mksetup build --help" works with no
    // arguments.
    if (line->help || line->version)
        return true;
    if (line->arguments.size() < command.minArguments ||
        line->arguments.size() > command.maxArguments)
    {
        std::string want = command.arguments;
        *error = line->arguments.size() < command.minArguments
                     ? "missing arguments: mksetup " + std::string(command.name) + " " + want
                     : "unexpected argument " + line->arguments[command.maxArguments];
        return false;
    }
    return true;
}

std::string CommandHelp(const CommandSpec& command)
{
    std::string text =
        std::string("usage: mksetup ") + command.name + " " + command.arguments + "\n\n";
    text += command.details;
    text += "\noptions:\n" + OptionsHelp(command.options);
    // The common options follow the command's own, with the -v entry as CommonOptionsOf gives it
    // for this command.
    text += OptionsHelp(CommonOptionsOf(&command));
    text += std::string("\nexit status:\n") + command.exitCodes;
    return text;
}

std::string ToolHelp(const std::vector<const CommandSpec*>& commands)
{
    std::string text =
        VersionText() +
        ": builds setup files from a product folder; lists, tests and extracts them\n"
        "with the setup program's own reader and decoder.\n\n"
        "usage: mksetup COMMAND [OPTIONS] ARGUMENTS\n"
        "       mksetup COMMAND --help\n\n"
        "commands:\n";
    for (const CommandSpec* command : commands)
    {
        std::string name = command->name;
        // Names are padded to 10 columns so the summaries line up.
        text += "  " + name + std::string(10 - name.size(), ' ') + command->summary + "\n";
    }
    text += "\noptions of every command:\n" + OptionsHelp(CommonOptionsOf(nullptr));
    text += std::string("\nexit status:\n") + kExitCodeTable;
    return text;
}

namespace
{
// Text for the manual page: backslashes and dashes in troff's escapes, a
// line that would start with a request's dot or quote guarded; `flow` joins
// the help's lines, which the manual page fills itself.
std::string Troff(const std::string& text, bool flow)
{
    std::string out;
    bool lineStart = true;
    for (char c : text)
    {
        // In flow mode a newline becomes a blank, so lineStart stays false and only the text's
        // first character is guarded.
        if (c == '\n' && flow)
            c = ' ';
        // "\&" is a zero-width character that keeps troff from reading a leading '.' or '\'' as a
        // request.
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        // "\e" prints a backslash and "\-" a real minus, so options copied from the page keep
        // their dashes.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Tested on c after the newline substitution, so in flow mode a joined line never counts
        // as a line start.
        lineStart = c == '\n';
    }
    return out;
}

std::string ManualOptions(const std::vector<OptionSpec>& options)
{
    std::string text;
    for (const OptionSpec& option : options)
    {
        std::string form = OptionForm(option);
        // A long-only form starts with four blanks from OptionForm; they are stripped for the .TP
        // tag.
        form.erase(0, form.find_first_not_of(' '));
        text += ".TP\n.B " + Troff(form, true) + "\n" + Troff(option.help, true) + "\n";
    }
    return text;
}

// A preformatted block (the exit codes).
std::string ManualTable(const std::string& text)
{
    // .nf keeps the table's lines and columns as written; .fi turns filling back on.
    return ".PP\n.nf\n" + Troff(text, false) + ".fi\n";
}
} // namespace

std::string ManualPage(const std::vector<const CommandSpec*>& commands)
{
    // The date field is left empty; the version text goes in the footer field.
    std::string text = ".TH MKSETUP 1 \"\" \"" + Troff(VersionText(), true) +
                       "\" \"User Commands\"\n"
                       ".SH NAME\nmksetup \\- builds setup files from a product folder; lists, "
                       "tests and extracts them\n.SH SYNOPSIS\n";
    for (const CommandSpec* command : commands)
        text += ".B mksetup " + std::string(command->name) + "\n" +
                Troff(command->arguments, true) + "\n.br\n";
    // This text bypasses Troff, so its dashes are escaped by hand.
    text += ".B mksetup\n\\-\\-help | \\-\\-version\n"
            ".SH DESCRIPTION\n"
            "mksetup builds setup files from a product folder, and lists, tests and extracts them "
            "with the setup program's own reader and decoder. Each command takes its options "
            "as getopt_long reads them (\\-\\-name value, \\-\\-name=value, \\-x value, "
            "\\-xvalue; \\-\\- ends the options).\n.SH COMMANDS\n";
    for (const CommandSpec* command : commands)
    {
        text += ".SS \"mksetup " + std::string(command->name) + " " +
                Troff(command->arguments, true) + "\"\n";
        text += Troff(command->summary, true) + ".\n.PP\n" + Troff(command->details, true) + "\n";
        text += ManualOptions(command->options) + ManualOptions(CommonOptionsOf(command));
        text += ".PP\nExit status:\n" + ManualTable(command->exitCodes);
    }
    text += ".SH OPTIONS OF EVERY COMMAND\n" + ManualOptions(CommonOptionsOf(nullptr));
    text += ".SH EXIT STATUS\n" + ManualTable(kExitCodeTable);
    text += ".SH SEE ALSO\nThe README of the source tree.\n";
    return text;
}

std::string VersionText()
{
    return std::string("mksetup ") + CORVANE_VERSION;
}

int UsageError(const std::string& command, const std::string& message)
{
    // An empty command names only the tool, for errors found before a command is known.
    std::string where = command.empty() ? "mksetup" : "mksetup " + command;
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", where.c_str(), message.c_str(),
                 where.c_str());
    return kExitUsage;
}

} // namespace mksetup
