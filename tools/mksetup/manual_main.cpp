// Writes mksetup's manual page (mksetup.1) to standard output, from the
// tables that make its --help, so that the two cannot drift apart.
#include <cstdio>

#include "tools/mksetup/commands.h"

int main()
{
    std::fputs(mksetup::ManualPageText().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
