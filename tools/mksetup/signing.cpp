#include "tools/mksetup/signing.h"

#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "common/build_settings.h"
#include "tools/mksetup/output_file.h"

namespace mksetup
{
namespace
{
const char kSigner[] = "osslsigncode";

#if defined(_WIN32)
std::string Quoted(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
}

// Runs the program with its output shown only when it fails; its exit code,
// or -1 when it cannot be started.
int RunProgram(const std::vector<std::string>& args, std::string* output)
{
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + Quoted(a);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    output->clear();
    return (int)code;
}
#else
// Runs the program with its standard output and error caught in `output`;
// its exit code, or -1 when it cannot be started.
int RunProgram(const std::vector<std::string>& args, std::string* output)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child;
    int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    output->clear();
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output->append(buffer, (size_t)n);
    close(pipeEnds[0]);
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
} // namespace

bool SignSetupFile(const std::string& input, const std::string& output,
                   const std::string& certificate, const std::string& key, std::string* error)
{
    for (const std::string* file : {&certificate, &key})
    {
        std::string problem = InputFileProblem(*file);
        if (!problem.empty())
        {
            *error = "cannot sign: " + problem;
            return false;
        }
    }
    // osslsigncode writes its output only as a new file.
    std::remove(output.c_str());
    std::string said;
    int code = RunProgram({kSigner, "sign", "-certs", certificate, "-key", key, "-n",
                           kProductDisplayName, "-in", input, "-out", output},
                          &said);
    if (code == 0)
        return true;
    std::remove(output.c_str());
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    *error = code < 0
                 ? std::string("cannot sign: ") + kSigner +
                       " cannot be started (is it installed? Debian: apt-get install osslsigncode)"
                 : std::string("cannot sign: ") + kSigner + " failed (exit status " +
                       std::to_string(code) + ")" + (said.empty() ? "" : ":\n" + said);
    return false;
}

} // namespace mksetup
