// vf-polkit-agent: a polkit authentication agent whose user dismisses every
// dialog, for tests of what a program does when the administrator's
// authentication is dismissed.
//
//   vf-polkit-agent --dismiss [--] COMMAND [ARG...]
//
// It starts COMMAND, registers itself on the system bus as the
// authentication agent of COMMAND's process (a unix-process subject: its
// process id and start time, as pkexec names the process that started it),
// and only then lets COMMAND run. Every authentication polkitd asks of it is
// answered as a dialog the user closed (the error
// org.freedesktop.PolicyKit1.Error.Cancelled), and reported on standard
// error as "vf-polkit-agent: dismissed the authentication for <action id>".
// It ends with COMMAND's exit status (128 + N when signal N ended it), or 125
// when it could not register (COMMAND is then never run).
//
// Needs root (or COMMAND's own user) to register for another process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace {

constexpr int kFailure = 125;
constexpr const char* kObjectPath = "/com/velmora/TestAgent";

void Say(const std::string& text)
{
    const std::string line = "vf-polkit-agent: " + text + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

// The start time of `pid` in clock ticks since boot (field 22 of its stat
// line), as polkit identifies a process; 0 when it cannot be read.
unsigned long long StartTime(pid_t pid)
{
    const std::string stat = VFTest::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // After the name: state (field 3) ... starttime (field 22).
    const char* p = stat.c_str() + close + 1;
    for (int field = 3; field < 22; ++field) {
        while (*p == ' ') {
            ++p;
        }
        while (*p != '\0' && *p != ' ') {
            ++p;
        }
    }
    return std::strtoull(p, nullptr, 10);
}

int BeginAuthentication(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* action = nullptr;
    if (sd_bus_message_read(m, "s", &action) < 0) {
        action = "?";
    }
    Say(std::string("dismissed the authentication for ") + action);
    return sd_bus_reply_method_errorf(m, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                      "The authentication dialog was dismissed by the user");
}

int CancelAuthentication(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kAgent[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("BeginAuthentication", "sssa{ss}sa(sa{sv})", "", BeginAuthentication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelAuthentication", "s", "", CancelAuthentication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Registers the agent for the process `pid`; the error text, or "".
std::string Register(sd_bus* bus, pid_t pid)
{
    const unsigned long long start = StartTime(pid);
    if (start == 0) {
        return "cannot read the start time of process " + std::to_string(pid);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                     "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent", &error,
                                     &reply, "(sa{sv})ss", "unix-process", 2, "pid", "u", static_cast<uint32_t>(pid),
                                     "start-time", "t", static_cast<uint64_t>(start), "en_US.UTF-8", kObjectPath);
    std::string why;
    if (r < 0) {
        why = error.message != nullptr ? error.message : std::strerror(-r);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return why;
}

int StatusCode(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kFailure;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--dismiss") == 0) {
        ++first;
    } else {
        Say("usage: vf-polkit-agent --dismiss [--] COMMAND [ARG...]");
        return kFailure;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first >= argc) {
        Say("no command given");
        return kFailure;
    }

    // The command waits at this gate until the agent is registered.
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        Say(std::string("cannot make a pipe: ") + std::strerror(errno));
        return kFailure;
    }
    const pid_t child = fork();
    if (child < 0) {
        Say(std::string("cannot start the command: ") + std::strerror(errno));
        return kFailure;
    }
    if (child == 0) {
        close(gate[1]);
        char go = 0;
        ssize_t n = 0;
        while ((n = read(gate[0], &go, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) {
            _exit(kFailure);
        }
        execvp(argv[first], argv + first);
        Say(std::string("cannot run ") + argv[first] + ": " + std::strerror(errno));
        _exit(127);
    }
    close(gate[0]);

    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_open_system(&bus);
    std::string why;
    if (r < 0) {
        why = std::string("cannot reach the system bus: ") + std::strerror(-r);
    } else if ((r = sd_bus_add_object_vtable(bus, &slot, kObjectPath, "org.freedesktop.PolicyKit1.AuthenticationAgent",
                                             kAgent, nullptr)) < 0) {
        why = std::string("cannot offer the agent's object: ") + std::strerror(-r);
    } else {
        why = Register(bus, child);
    }
    if (!why.empty()) {
        Say("cannot register as an authentication agent: " + why);
        close(gate[1]); // the command ends without running
        waitpid(child, nullptr, 0);
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        return kFailure;
    }
    const char go = 'g';
    (void)!write(gate[1], &go, 1);
    close(gate[1]);

    int status = 0;
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) {
            // The bus went away: nothing more to answer; wait for the command.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        sd_bus_wait(bus, 100 * 1000);
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return StatusCode(status);
}
