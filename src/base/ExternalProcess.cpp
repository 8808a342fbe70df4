/*
 * Runs an external program with posix_spawnp, optionally capturing its standard output and
 * standard error through one pipe, and tears it down together with its whole process group. start
 * sets up the redirections, a fresh process group, default signal dispositions and a built
 * environment, then records the pid and the pipe's read end; read polls that end with a timeout.
 * reapIfEnded, waitForExit, stop and kill share pid, ended and the exit fields under the mutex,
 * and the destructor kills, waits up to five seconds and closes the pipe.
 */
#include "base/ExternalProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    constexpr int pollSliceMs = 10;

    // The environment a child gets: ours, with the given variables set and the
    // removed ones taken out.
    std::vector<std::string> childEnvironment (const ExternalProcess::Options& options)
    {
        // A map so a later setting for a name replaces an earlier one; the resulting environment
        // is sorted by name.
        std::map<std::string, std::string> variables;

        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        {
            const std::string text (*entry);
            const auto equals = text.find ('=');
            // Entries without '=' or with an empty name are dropped.
            if (equals != std::string::npos && equals > 0)
                variables[text.substr (0, equals)] = text.substr (equals + 1);
        }

        for (auto& name : options.removedVariables)
            variables.erase (name.toStdString());

        // Explicit settings are applied after removals, so a variable both removed and set ends up
        // set.
        for (int i = 0; i < options.environment.size(); ++i)
            variables[options.environment.getAllKeys()[i].toStdString()]
                = options.environment.getAllValues()[i].toStdString();

        std::vector<std::string> result;
        result.reserve (variables.size());
        for (auto& [name, value] : variables)
            result.push_back (name + "=" + value);
        return result;
    }

    struct SpawnActions
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        bool ok = true;

        SpawnActions()
        {
            posix_spawn_file_actions_init (&actions);
            posix_spawnattr_init (&attributes);
        }

        ~SpawnActions()
        {
            posix_spawn_file_actions_destroy (&actions);
            posix_spawnattr_destroy (&attributes);
        }

        // Keeps only whether any step failed; once ok is false, start skips the spawn and treats
        // it as EINVAL.
        void check (int result) { ok = ok && result == 0; }
    };
}

//==============================================================================
ExternalProcess::~ExternalProcess()
{
    kill();
    waitForExit (5000);
    closePipe();
}

juce::StringArray ExternalProcess::secretVariables()
{
    return { "OPENAI_API_KEY" };
}

bool ExternalProcess::start (const Options& options)
{
    // A recorded child (pid above zero) blocks a second start, as does an empty argument list,
    // whose first entry names the program.
    if (pid > 0 || options.arguments.isEmpty())
        return false;

    int pipeFds[2] = { -1, -1 };

    // One pipe serves both captured output and merged errors; O_CLOEXEC keeps both ends out of the
    // child except where dup2 copies the write end onto 1 or 2.
    if ((options.captureOutput || options.mergeErrors) && ::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return false;

    SpawnActions spawn;
    // Without an input file the child reads /dev/null, so it never waits on this process's
    // standard input.
    const auto input = options.standardInput != juce::File() ? options.standardInput.getFullPathName()
                                                              : juce::String ("/dev/null");
    spawn.check (posix_spawn_file_actions_addopen (&spawn.actions, 0, input.toRawUTF8(), O_RDONLY, 0));

    if (options.captureOutput)
        spawn.check (posix_spawn_file_actions_adddup2 (&spawn.actions, pipeFds[1], 1));
    else
        spawn.check (posix_spawn_file_actions_addopen (&spawn.actions, 1, "/dev/null", O_WRONLY, 0));

    if (options.mergeErrors)
        spawn.check (posix_spawn_file_actions_adddup2 (&spawn.actions, pipeFds[1], 2));
    else
        spawn.check (posix_spawn_file_actions_addopen (&spawn.actions, 2, "/dev/null", O_WRONLY, 0));

    // Whatever another part of the program opened without close-on-exec stays here.
    spawn.check (posix_spawn_file_actions_addclosefrom_np (&spawn.actions, 3));

    if (options.workingDirectory != juce::File())
        spawn.check (posix_spawn_file_actions_addchdir_np (&spawn.actions,
                                                           options.workingDirectory.getFullPathName().toRawUTF8()));

    // A group of its own, default signal handling and nothing blocked: the
    // program must not inherit this process's ignored signals or mask.
    sigset_t defaults, empty;
    sigemptyset (&empty);
    sigemptyset (&defaults);
    // Every catchable signal is reset to its default in the child; SIGKILL and SIGSTOP cannot be
    // changed and are left out.
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            sigaddset (&defaults, s);

    // Process group 0 makes the child its own group leader, so signalling -pid later reaches it
    // and everything it starts.
    spawn.check (posix_spawnattr_setpgroup (&spawn.attributes, 0));
    spawn.check (posix_spawnattr_setsigdefault (&spawn.attributes, &defaults));
    spawn.check (posix_spawnattr_setsigmask (&spawn.attributes, &empty));
    spawn.check (posix_spawnattr_setflags (&spawn.attributes,
                                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    std::vector<std::string> argumentText;
    for (auto& a : options.arguments)
        argumentText.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : argumentText)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    auto environmentText = childEnvironment (options);
    std::vector<char*> envp;
    for (auto& e : environmentText)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t child = -1;
    // posix_spawnp searches PATH for argv[0]; argumentText and environmentText must outlive this
    // call because argv and envp point into them.
    const int result = spawn.ok ? posix_spawnp (&child, argv[0], &spawn.actions, &spawn.attributes,
                                                argv.data(), envp.data())
                                : EINVAL;

    // The parent's copy of the write end is closed so read sees end of file once the child and its
    // group close theirs.
    if (pipeFds[1] >= 0)
        ::close (pipeFds[1]);

    if (result != 0 || child <= 0)
    {
        if (pipeFds[0] >= 0)
            ::close (pipeFds[0]);
        return false;
    }

    // The fields change only after a successful spawn, which resets the results of any earlier
    // run.
    std::lock_guard<std::mutex> guard (lock);
    pid = child;
    outFd = pipeFds[0];
    ended = false;
    exitStatus = -1;
    signalled = 0;
    return true;
}

int ExternalProcess::read (void* buffer, int maxBytes, int timeoutMs)
{
    if (outFd < 0 || maxBytes <= 0)
        return -1;

    pollfd request { outFd, POLLIN, 0 };

    for (;;)
    {
        // A negative timeout counts as zero, so the call returns at once when nothing is waiting;
        // 0 means the timeout passed, -1 an error or end of file.
        const int ready = ::poll (&request, 1, juce::jmax (0, timeoutMs));

        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;

        const auto numRead = ::read (outFd, buffer, (size_t) maxBytes);

        // An interrupted or would-block read retries the whole poll, which starts the full timeout
        // again.
        if (numRead < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        return numRead > 0 ? (int) numRead : -1;
    }
}

bool ExternalProcess::reapIfEnded()
{
    std::lock_guard<std::mutex> guard (lock);

    if (pid <= 0 || ended)
        return ended;

    // Look without reaping, so the group can still be signalled safely.
    siginfo_t info {};
    // WNOWAIT leaves the child unreaped, so its pid and group id cannot be reused before the group
    // is killed below.
    if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        // Someone else reaped it (or it never existed): treat as ended.
        ended = true;
        signalled = SIGKILL;
        return true;
    }

    if (info.si_pid == 0)
        return false;

    // A normal exit sets exitStatus; otherwise signalled takes the signal number, falling back to
    // SIGKILL when none is given.
    if (info.si_code == CLD_EXITED)
        exitStatus = info.si_status;
    else
        signalled = info.si_status > 0 ? info.si_status : SIGKILL;

    // Whatever the program left behind in its group goes with it.
    ::kill (-pid, SIGKILL);

    int status = 0;
    // Only now is the child reaped, retrying while the wait is interrupted.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    ended = true;
    return true;
}

bool ExternalProcess::waitForExit (int timeoutMs)
{
    if (pid <= 0)
        return false;

    // reapIfEnded is checked before the deadline, so a zero timeout still gives one look.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (;;)
    {
        if (reapIfEnded())
            return true;

        if (juce::Time::getMillisecondCounter() >= until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (pollSliceMs));
    }
}

void ExternalProcess::stop (int graceMs)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // SIGTERM goes to the whole group first; a program still running after graceMs gets
        // SIGKILL and another wait of up to five seconds.
        if (pid > 0 && ! ended)
            ::kill (-pid, SIGTERM);
    }

    // Ending the program also ends what it left in its group (reapIfEnded).
    if (! waitForExit (graceMs))
    {
        kill();
        waitForExit (5000);
    }
}

void ExternalProcess::kill()
{
    std::lock_guard<std::mutex> guard (lock);

    if (pid > 0 && ! ended)
        ::kill (-pid, SIGKILL);
}

void ExternalProcess::closePipe()
{
    // Resetting outFd makes read return -1 afterwards and a second close do nothing.
    if (outFd >= 0)
    {
        ::close (outFd);
        outFd = -1;
    }
}
