// The commands of mksetup, callable from the program and from tests.
#pragma once
#include <string>
#include <vector>

namespace mksetup
{
// Runs one command line without the program name ("build", options...);
// returns the exit code. Messages go to stdout and stderr.
int RunCommand(const std::vector<std::string>& argv);
// mksetup's manual page (troff), made from the tables of --help.
std::string ManualPageText();
} // namespace mksetup
