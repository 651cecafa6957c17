// mksetup's command line: the exit codes, each command's options as a table,
// the parser that reads them (getopt_long's rules: "--name value",
// "--name=value", "-x value", "-xvalue", "--" ends the options) and the help
// texts made from the same tables.
#pragma once
#include <string>
#include <vector>

namespace mksetup
{

// Exit codes. extract and test end with the extraction's result codes, so
// that a script can tell a missing archive from a damaged one.
enum ExitCode
{
    kExitOk = 0,
    kExitFailed = 1,    // build failed; an entry could not be written or was refused
    kExitNoArchive = 2, // FILE cannot be opened, is no regular file, or holds no archive
    kExitDamaged = 3,   // an entry fails its checksum; blocks damaged or cut short
    kExitNoWindow = 9,  // no memory for the decoder's window
    // A usage error: EX_USAGE of sysexits.h. Not 2, which the extraction
    // gives when there is no archive.
    kExitUsage = 64,
    kExitNoCopyBuffer = 255, // no memory for the copy buffer (the extraction's -1)
};

// Options every command takes.
enum CommonOption
{
    kOptionHelp = 1000,
    kOptionVersion,
    kOptionQuiet,
    kOptionVerbose,
};

struct OptionSpec
{
    int id;
    const char* longName; // without the dashes; null: short form only
    char shortName;       // 0: long form only
    // What the value is called in the help ("EXE"); null: a flag. Two names
    // separated by a blank ("CERT KEY"): the option takes two arguments.
    const char* valueName;
    const char* help;
    // A flag whose value is optional: "--name=value", or the next argument
    // when this accepts it.
    bool (*acceptsNext)(const std::string& argument) = nullptr;
};

struct CommandSpec
{
    const char* name;
    const char* arguments; // "[OPTIONS] -o OUT DIR"
    const char* summary;   // one line, for the command list
    const char* details;   // paragraphs shown before the options
    std::vector<OptionSpec> options;
    size_t minArguments, maxArguments; // positional arguments
    const char* exitCodes;             // the exit codes this command gives
    // What -v shows, as its help line says it; null: the command has no -v.
    const char* verboseHelp = nullptr;
};

struct ParsedOption
{
    int id;
    std::vector<std::string> values; // none for a flag
};

struct CommandLine
{
    std::vector<ParsedOption> options; // in the order given
    std::vector<std::string> arguments;
    bool help = false;
    bool version = false;
    int verbosity = 0; // -1 quiet, 0 normal, 1 verbose
};

// Reads `args` (without the command's name). False with a message on a
// usage error.
bool ParseCommandLine(const CommandSpec& command, const std::vector<std::string>& args,
                      CommandLine* line, std::string* error);

// The command's help: usage, what it does, its options and exit codes.
std::string CommandHelp(const CommandSpec& command);
// The tool's help: the commands, the common options and the exit codes.
std::string ToolHelp(const std::vector<const CommandSpec*>& commands);
std::string VersionText();
// The manual page (troff, man(7)) of the commands, made from the tables
// that make the help.
std::string ManualPage(const std::vector<const CommandSpec*>& commands);

// Prints "mksetup COMMAND: message" and the hint to the command's help on
// standard error; returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

} // namespace mksetup
