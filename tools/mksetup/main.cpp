// mksetup: builds setup files from a product folder, and lists, tests and
// extracts them with the setup program's own reader and decoder.
#include "tools/mksetup/commands.h"
#include "tools/mksetup/output_file.h"

int main(int argc, char** argv)
{
    mksetup::InstallCleanupHandlers();
    return mksetup::RunCommand(std::vector<std::string>(argv + 1, argv + argc));
}
