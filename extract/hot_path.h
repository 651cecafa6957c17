// Functions the setup program compiles for speed although it compiles the
// rest of itself for size: decoding's inner loops and the table build, where
// size-first code is several percent slower for a few hundred bytes saved.
// The alignment of jumps and loops inside them stays off: it costs bytes
// and showed no speed. Where the whole program is compiled for speed
// (mksetup, the tests) the mark is empty.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE_SIZE__)
#define CORVANE_HOT_PATH                                                                           \
    __attribute__((optimize("O2", "no-align-jumps", "no-align-loops", "no-align-labels")))
#else
#define CORVANE_HOT_PATH
#endif
