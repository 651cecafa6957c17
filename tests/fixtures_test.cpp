// The real archives made by the format's own archiver.
#include <gtest/gtest.h>
