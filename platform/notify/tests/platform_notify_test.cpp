// Distributed notifications on a private session bus, read back with dbus-monitor.
#include "platform/notify/Notify.h"

#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/support/VFTestTools.h"
#include "testbed/web/BackgroundProcess.h"

namespace {

using std::chrono::milliseconds;
using VFTestbed::BackgroundProcess;
using VFTestbed::WaitUntil;

// A private dbus-daemon and a dbus-monitor listening on it for the notifications.
class PrivateSessionBus {
public:
    // Starts the daemon first, because the monitor needs the address the daemon prints. A true
    // result means that both processes were started, not that the monitor's match rule is in place
    // yet, so callers have to probe before they count on a signal being seen.
    bool start(std::string& error)
    {
        BackgroundProcess::Options options;
        // With --nofork the daemon stays the very process that m_daemon holds, so stopDaemon()
        // ends the bus itself. The address comes back on standard output, where readLine picks it
        // up.
        if (!m_daemon.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + m_dir.file("bus"), "--print-address=1"},
                            options, &error)) {
            return false;
        }
        if (!m_daemon.readLine(m_address, milliseconds(10000)) || m_address.empty()) {
            error = "dbus-daemon printed no address";
            return false;
        }
        BackgroundProcess::Options monitorOptions;
        monitorOptions.outputFile = m_dir.file("monitor.txt");
        return m_monitor.start(
            {"dbus-monitor", "--address", m_address, "type='signal',interface='com.velmora.DistributedNotification'"},
            monitorOptions, &error);
    }

    const std::string& address() const { return m_address; }
    void stopDaemon() { m_daemon.stop(); }

    // The (name, object) pairs of every notification the monitor has printed.
    std::vector<std::pair<std::string, std::string>> seen() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        std::istringstream text(VFTest::ReadText(m_dir.file("monitor.txt")));
        std::string line;
        std::vector<std::string> strings;
        bool inPosted = false;
        // Ends the signal block read so far. Only a Posted block with exactly two strings counts,
        // so one that the monitor has half written is left for a later call, which reads the whole
        // file again.
        auto flush = [&] {
            if (inPosted && strings.size() == 2) {
                out.emplace_back(strings[0], strings[1]);
            }
            strings.clear();
        };
        while (std::getline(text, line)) {
            if (line.rfind("signal ", 0) == 0) {
                // Has to run before inPosted is set anew: the strings collected so far belong to
                // the previous signal.
                flush();
                inPosted = line.find("path=/com/velmora/Notifications;") != std::string::npos &&
                           line.find("interface=com.velmora.DistributedNotification;") != std::string::npos &&
                           line.find("member=Posted") != std::string::npos;
                continue;
            }
            const std::string marker = "   string \"";
            // For `   string "probe"` the marker takes 11 of 17 characters, and the 5 between it
            // and the last quote are kept. An empty string gives 12 characters and is kept as "".
            // The size check stops the marker's own quote from passing as the closing one. Quotes
            // inside the text stay.
            if (line.rfind(marker, 0) == 0 && line.size() > marker.size() && line.back() == '"') {
                strings.push_back(line.substr(marker.size(), line.size() - marker.size() - 1));
            }
        }
        // No further "signal " line follows the last block, so it is ended here.
        flush();
        return out;
    }

private:
    // Declared before the processes and so destroyed after them: the socket and the monitor's
    // output file lie in this folder.
    VFTest::TempDir m_dir{"vf-bus"};
    BackgroundProcess m_daemon;
    BackgroundProcess m_monitor;
    std::string m_address;
};

TEST(DistributedNotification, ArrivesOnTheSessionBusAsASignalWithBothStrings)
{
    PrivateSessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(error)) << error;
    VFTest::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());

    // The monitor subscribes in its own time: probe until it hears.
    ASSERT_TRUE(WaitUntil(
        [&] {
            vf::notify::PostDistributed("probe", "");
            return !bus.seen().empty();
        },
        milliseconds(10000)));

    const std::vector<std::pair<std::string, std::string>> posted = {
        {"SNMPConfig_Change_Velmora", ""},
        {"LoadNextPlugin", "with \"quotes\", blanks and caf\xC3\xA9"},
    };
    for (const auto& [name, object] : posted) {
        EXPECT_TRUE(vf::notify::PostDistributed(name, object));
    }
    // Probes posted while the monitor was still subscribing may arrive late: they
    // are left out, the rest must be the posted ones, in order.
    const auto withoutProbes = [&] {
        std::vector<std::pair<std::string, std::string>> seen = bus.seen();
        // The real notifications never use the name "probe", so filtering by name loses none of
        // them.
        std::erase_if(seen, [](const auto& n) { return n.first == "probe"; });
        return seen;
    };
    // Waiting for "at least" lets a surplus notification through to the comparison below, which
    // then shows it.
    ASSERT_TRUE(WaitUntil([&] { return withoutProbes().size() >= posted.size(); }, milliseconds(5000)));
    EXPECT_EQ(withoutProbes(), posted);

    // Texts D-Bus cannot carry are refused, not cut or mangled.
    EXPECT_FALSE(vf::notify::PostDistributed(std::string_view("a\0b", 3), ""));
    // The byte FF occurs in no UTF-8 text. It passes PostDistributed's own NUL check, so this
    // false has to come from the sending.
    EXPECT_FALSE(vf::notify::PostDistributed("name", "not UTF-8 \xFF"));
}

TEST(DistributedNotification, NothingIsSentWithoutASessionBus)
{
    VFTest::TempDir empty;
    {
        VFTest::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", nullptr);
        // Without an address sd-bus looks for a socket in XDG_RUNTIME_DIR, so that is redirected
        // as well; otherwise the real session bus of whoever runs the test could answer.
        VFTest::ScopedEnvironment runtime("XDG_RUNTIME_DIR", empty.path().c_str()); // holds no bus socket
        EXPECT_FALSE(vf::notify::PostDistributed("SNMPConfig_Change_Velmora", ""));
    }
    {
        // Here an address is given, but no socket exists at its path, so opening the connection
        // fails.
        const std::string gone = "unix:path=" + empty.file("no-bus");
        VFTest::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", gone.c_str());
        EXPECT_FALSE(vf::notify::PostDistributed("SNMPConfig_Change_Velmora", ""));
    }
    // A bus that went away.
    PrivateSessionBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(error)) << error;
    VFTest::ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    // Shows that this address works, so that the failure after the stop can only be due to the
    // stopped daemon. Each call opens its own connection, so no earlier one can hide the loss.
    EXPECT_TRUE(vf::notify::PostDistributed("before", ""));
    bus.stopDaemon();
    EXPECT_FALSE(vf::notify::PostDistributed("after", ""));
}

} // namespace
