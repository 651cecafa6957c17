#include "tools/mksetup/signing.h"

#include <cstdio>
#include <cstring>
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
// Why the key at `path` cannot be used as it is (empty when it can, as far
// as its first bytes tell): a key behind a pass phrase, which the signing
// tool would ask for or fail on, or a PKCS#12 file.
std::string KeyFileProblem(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "";
    std::string start(4096, '\0');
    start.resize(std::fread(&start[0], 1, start.size(), file));
    std::fclose(file);
    const std::string kWhatToDo =
        ": mksetup signs with an unencrypted key only. Write one (openssl pkey -in " + path +
        " -out plain-key.pem, kept where only you can read it) and give that, or build unsigned "
        "and sign with osslsigncode's -pass or -readpass (see the README)";
    if (start.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
        start.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)
        return "the key " + path + " is protected by a pass phrase" + kWhatToDo;
    // DER: an enciphered PKCS#8 key is a SEQUENCE that starts with the
    // SEQUENCE of its cipher, whose OID is one of PKCS#5 (PBES2 and kin) or
    // PKCS#12; a PKCS#12 file is a SEQUENCE that starts with the INTEGER 3.
    const uint8_t kSequence = 0x30, kInteger = 0x02, kObjectId = 0x06;
    const uint8_t kPkcs5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};
    const uint8_t kPkcs12[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C};
    const uint8_t* b = (const uint8_t*)start.data();
    // The first element inside the constructed element at `at`.
    auto inside = [&](size_t at) { return at + 2 + ((b[at + 1] & 0x80) ? (b[at + 1] & 0x7F) : 0); };
    if (start.size() < 32 || b[0] != kSequence)
        return "";
    size_t first = inside(0);
    if (first + 3 < start.size() && b[first] == kInteger && b[first + 1] == 1 && b[first + 2] == 3)
        return "the key " + path + " is a PKCS#12 file (certificate and key behind a password)" +
               kWhatToDo;
    if (first + 4 >= start.size() || b[first] != kSequence)
        return "";
    size_t oid = inside(first);
    if (oid + 2 + sizeof kPkcs5 <= start.size() && b[oid] == kObjectId &&
        (std::memcmp(b + oid + 2, kPkcs5, sizeof kPkcs5) == 0 ||
         std::memcmp(b + oid + 2, kPkcs12, sizeof kPkcs12) == 0))
        return "the key " + path + " is protected by a pass phrase" + kWhatToDo;
    return "";
}
} // namespace

std::string SigningInputsProblem(const std::string& certificate, const std::string& key)
{
    for (const std::string* file : {&certificate, &key})
    {
        std::string problem = InputFileProblem(*file);
        if (!problem.empty())
            return "cannot sign: " + problem;
    }
    std::string problem = KeyFileProblem(key);
    return problem.empty() ? "" : "cannot sign: " + problem;
}

bool SignSetupFile(const std::string& input, const std::string& output,
                   const std::string& certificate, const std::string& key, std::string* error)
{
    std::string problem = SigningInputsProblem(certificate, key);
    if (!problem.empty())
    {
        *error = problem;
        return false;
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
