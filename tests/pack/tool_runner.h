// Runs mksetup's commands in the test's own process and keeps what they
// print, for the tests of the tool.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/mksetup/commands.h"

namespace tool_runner
{

struct Outcome
{
    int exitCode;
    std::string out, err;
    std::string All() const
    {
        return out + err;
    }
};

inline Outcome RunTool(const std::vector<std::string>& args)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome o;
    o.exitCode = mksetup::RunCommand(args);
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
}

// A path as the tool takes it on this system.
inline std::string Native(std::string path)
{
#if !defined(_WIN32)
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

} // namespace tool_runner
