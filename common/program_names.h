// The names the version resources of the setup program and the uninstaller
// give them: mksetup tells the two programs from each other and from other
// programs by them. #defines only: the resource compiler reads this file.
#pragma once

// "ProductName" of both programs.
#define CORVANE_VERSION_PRODUCT_NAME "Corvane"
// "InternalName" of the setup program (setup.exe) and of the uninstaller
// (UnInst.exe).
#define CORVANE_SETUP_INTERNAL_NAME "setup"
#define CORVANE_UNINSTALLER_INTERNAL_NAME "UnInst"
