// mksetup: builds setup files from a product folder, and lists, tests and
// extracts them with the setup program's own reader and decoder.
#include "tools/mksetup/commands.h"

int main(int argc, char** argv)
{
    return mksetup::RunCommand(std::vector<std::string>(argv + 1, argv + argc));
}
