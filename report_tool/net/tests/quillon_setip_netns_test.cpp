// The UDP set-IP protocol against simulated printers in network namespaces of
// the test's own (testbed/setip/setip_netns.sh): the program's namespace has
// two segments and no default route; printers A (its subnet), B (a foreign
// subnet, answering by broadcast) and D (another maker) are on the first, C on
// the second. Nothing leaves these namespaces. Without them the tests fail:
// they never skip.
#include "report_tool/net/SetIPProtocol.h"
#include "report_tool/net/SetIPSocket.h"
#include "report_tool/support/Bundle.h"
#include "report_tool/support/QuillonLog.h"

#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/Json.h"

#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Quillon;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The letters double as file names: printer a reads a.mode.json and its datagrams are recorded in
// a.jsonl.
const char* const kPrinters[] = {"a", "b", "c", "d"};

std::string WorkDir()
{
    const char* dir = std::getenv("SETIP_WORKDIR");
    // A missing variable becomes an empty text, since a std::string must not be built from null;
    // SetUp turns that into a failure.
    return dir != nullptr ? dir : "";
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What printer `p` does next (its mode file, replaced whole).
void SetMode(const std::string& p, const std::string& json)
{
    const std::string path = WorkDir() + "/" + p + ".mode.json";
    // Written beside the target and then renamed, because a rename within one directory swaps the
    // file in one step and a reader cannot meet half of it. A failed assertion leaves only this
    // function, not the calling test.
    ASSERT_TRUE(VFTest::WriteFile(path + ".new", json));
    std::filesystem::rename(path + ".new", path);
}

struct Datagram {
    std::string dir;
    std::string peer;
    VFTest::Bytes bytes;
};

// Every datagram printer `p` received ("in") or sent ("out") so far.
std::vector<Datagram> Records(const std::string& p, const std::string& dir)
{
    std::vector<Datagram> out;
    // The file is read afresh on each call, which lets RecordsOnce poll it for new lines.
    std::istringstream lines(VFTest::ReadText(WorkDir() + "/" + p + ".jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        VFTestbed::Json record;
        // A last line still being written does not parse; it is passed over now and picked up by a
        // later call.
        if (!VFTestbed::ParseJson(line, record) || record.text("dir") != dir) {
            continue;
        }
        out.push_back({record.text("dir"), record.text("peer"), VFTest::FromHex(record.text("hex"))});
    }
    return out;
}

// The records once there are at least `count` of them (or after 5 s): a
// printer records a datagram it sent after sending it, and one it received
// while the program may already be waiting for something else.
std::vector<Datagram> RecordsOnce(const std::string& p, const std::string& dir, size_t count)
{
    // The outcome of the wait is not checked here. On a time-out the caller gets the records there
    // are, and its own check of the count fails.
    VFTest::WaitUntil([&] { return Records(p, dir).size() >= count; }, milliseconds(5000));
    return Records(p, dir);
}

int OpenDescriptors()
{
    int count = 0;
    // The iterator holds a descriptor of its own on this directory, so the count is one too high.
    // Both counts that are compared include it, so the difference is right.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The pointer refers into the list, which must outlive it and stay unchanged while it is used.
const SetIP::Entry* Find(const std::vector<SetIP::Entry>& list, const std::string& mac)
{
    for (const SetIP::Entry& e : list) {
        if (e.at("macAddr") == mac) {
            return &e;
        }
    }
    return nullptr;
}

int Count(const std::vector<SetIP::Entry>& list, const std::string& mac)
{
    return static_cast<int>(
        std::count_if(list.begin(), list.end(), [&](const SetIP::Entry& e) { return e.at("macAddr") == mac; }));
}

class SetIPNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: with an empty directory the paths below would start at the root, as
        // in "/a.mode.json".
        ASSERT_FALSE(WorkDir().empty()) << "run under testbed/setip/setip_netns.sh";
        int error = 0;
        vf::plist::Value info = vf::plist::Value::Dictionary();
        info.set("CFBundleIdentifier", vf::plist::Value::String("com.Velmora.Quillon"));
        // Two switches that differ in case: the text "Debug" turns on SetIPProtocol's lines, the
        // boolean "DEBUG" those of SetIPSocket. Both are read in the constructors, so the bundle
        // must be set before a test creates either object.
        info.set("Debug", vf::plist::Value::String("debug_on"));
        info.set("DEBUG", vf::plist::Value::Boolean(true));
        ASSERT_TRUE(vf::plist::WriteXmlFile(m_bundle.file("Info.plist"), info, 0600, error));
        Bundle::SetDirectory(m_bundle.path());
        for (const char* p : kPrinters) {
            // Puts the printer back to its default behaviour and empties its record, so that modes
            // and counts of an earlier test do not reach this one.
            SetMode(p, "{}");
            VFTest::WriteFile(WorkDir() + "/" + p + ".jsonl", std::string());
        }
        // Taken last, when the set-up's own files are closed again.
        m_descriptors = OpenDescriptors();
    }
    void TearDown() override
    {
        // The sockets are locals of the test body and are gone by now, so a higher count means a
        // descriptor outlived its object.
        EXPECT_EQ(OpenDescriptors(), m_descriptors) << "a socket was left open";
        Bundle::SetDirectory(std::string());
    }

    // A protocol with shorter waits, so answers that come at once are taken
    // quickly and the phases end soon after.
    static std::unique_ptr<SetIPProtocol> Quick(milliseconds wait = milliseconds(1200))
    {
        auto protocol = std::make_unique<SetIPProtocol>();
        // Shortens the single wait and leaves the 30 s phase limit as it is; a quiet phase then
        // ends after 1.2 s instead of 5.
        protocol->socket().setWait(wait);
        return protocol;
    }

    VFTest::TempDir m_bundle{"quillon-setip"};
    int m_descriptors = 0;
};

TEST_F(SetIPNetns, OneSocketForEachInterfaceThatCanBroadcast)
{
    VFTest::LogCapture log(kLogChannel);
    SetIPSocket sockets;
    EXPECT_TRUE(sockets.createSocket(0, nullptr));
    ASSERT_EQ(sockets.getInterfaceNo(), 2);
    // A map, so the order in which the system lists the interfaces does not matter.
    std::map<std::string, std::string> devices;
    for (const SetIPSocket::Socket& s : sockets.sockets()) {
        ASSERT_TRUE(s.hasAddress);
        devices[s.device] = SetIP::DottedAddress(s.address.data());
    }
    EXPECT_EQ(devices, (std::map<std::string, std::string>{{"sbr1", "10.88.1.1"}, {"scl2", "10.88.2.1"}}));
    EXPECT_TRUE(log.has("Create IPv4 Socket\n"));
    EXPECT_TRUE(log.has("Invaild address\n")) << "the loopback";
}

TEST_F(SetIPNetns, SearchListsEachPrinterOnceAcrossBothSegments)
{
    // The delay of 0.5 stays under the 1.2 s wait, so A's answers still count.
    SetMode("a", R"({"delay": 0.5})");
    VFTest::LogCapture log(kLogChannel);
    auto protocol = Quick();
    const std::vector<SetIP::Entry> list = protocol->searchPrinters();

    ASSERT_EQ(list.size(), 4u);
    const SetIP::Entry* a = Find(list, "02005E0000A1");
    const SetIP::Entry* b = Find(list, "02005E0000B2");
    const SetIP::Entry* c = Find(list, "02005E0000C3");
    const SetIP::Entry* d = Find(list, "02005E0000D4");
    ASSERT_TRUE(a && b && c && d);
    // Compared as a whole, so an extra or missing key fails as well. The packet type is the
    // reply's first byte in decimal.
    EXPECT_EQ(*a, (SetIP::Entry{{"packetType", "12"},
                                {"indString", ""},
                                {"printerName", "VLM-A"},
                                {"printerDesc", "Segment one"},
                                {"macAddr", "02005E0000A1"},
                                {"ipAddr", "10.88.1.11"},
                                {"subnetAddr", "255.255.255.0"},
                                {"gateway", "10.88.1.1"},
                                {"printerDevID", "MFG:Velmora;CMD:PCL;MDL:TestJet A;CLS:PRINTER;"},
                                {"printerModel", "Velmora TestJet A"}}));
    EXPECT_EQ(b->at("ipAddr"), "192.168.77.12") << "a broadcast answer from a foreign subnet";
    EXPECT_EQ(b->at("printerModel"), "Velmora TestJet B");
    EXPECT_EQ(c->at("ipAddr"), "10.88.2.13");
    EXPECT_EQ(c->at("packetType"), "12");
    // D's extended answer fails the vendor check, which the plain phase does not make, so its
    // entry comes from the plain answer and has no device id.
    EXPECT_EQ(d->at("packetType"), "4") << "another maker: only its plain answer counts";
    EXPECT_EQ(d->count("printerDevID"), 0u);
    EXPECT_EQ(protocol->printerList(), list);

    // What the printers were sent: the extended request, then the plain one,
    // from the address of their own segment.
    for (const char* p : kPrinters) {
        SCOPED_TRACE(p);
        const std::vector<Datagram> in = RecordsOnce(p, "in", 2);
        ASSERT_EQ(in.size(), 2u);
        EXPECT_EQ(in[0].bytes, SetIP::MakeSearchRequest(11, 321));
        EXPECT_EQ(in[1].bytes, SetIP::MakeSearchRequest(3, 65));
        // C sees the address of the second segment, which shows that the request left through that
        // interface's own socket.
        EXPECT_EQ(in[0].peer, std::string(p) == "c" ? "10.88.2.1" : "10.88.1.1");
    }
    EXPECT_TRUE(log.has("Vendor = Velmora"));
    EXPECT_TRUE(log.has("getreply-ex"));
    EXPECT_TRUE(log.has("getreply"));
    EXPECT_TRUE(log.has("rcvPrnListex.printerDevID = MFG:Velmora;MDL:TestJet C;"));
    EXPECT_TRUE(log.has("rcvPrnList.macAddr = 02005E0000D4"));
    EXPECT_TRUE(log.has("checkSearchedList_Start"));
    // Three extended answers and four plain ones make 7; removing the second entries of A, B and C
    // leaves the 4 checked above.
    EXPECT_TRUE(log.has("prtCnt = 7")) << "A, B and C twice, D once";
}

TEST_F(SetIPNetns, SilentNetworkEndsAfterTwoWaitsAndThePause)
{
    for (const char* p : kPrinters) {
        SetMode(p, R"({"silent": true})");
    }
    VFTest::LogCapture log(kLogChannel);
    // Made directly, not by Quick, to measure the default times.
    SetIPProtocol protocol;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(protocol.searchPrinters().empty());
    const double took = SecondsSince(start);
    // Two quiet waits of 5 s and the pause of 1 s make 11 s, far from the 30 s limit of a phase.
    EXPECT_GE(took, 10.9);
    EXPECT_LE(took, 12.5);
    EXPECT_EQ(RecordsOnce("c", "in", 2).size(), 2u);
    // The 2 is the number of sockets that were polled.
    EXPECT_TRUE(log.has("Select time out 2\n"));
}

TEST_F(SetIPNetns, AnswersThatDoNotFitAreSkipped)
{
    // Each printer tests another case: A's answers are too short, B's carry a marker that is
    // refused, C's a different one that is accepted, and D says nothing.
    SetMode("a", R"({"short": true})");
    SetMode("b", R"({"marker": "0200F0AFFFFF"})");
    SetMode("c", R"({"marker": "0100F0AFFFFF"})");
    SetMode("d", R"({"silent": true})");
    VFTest::LogCapture log(kLogChannel);
    auto protocol = Quick();
    const std::vector<SetIP::Entry> list = protocol->searchPrinters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("macAddr"), "02005E0000C3");
    // The marker's first byte, 01, appears as a text of one character.
    EXPECT_EQ(list[0].at("indString"), "\x01");
    // Shows that A is missing from the list because its answers were skipped, not because it sent
    // none.
    EXPECT_EQ(RecordsOnce("a", "out", 2).size(), 2u) << "A did answer, cut short";
    bool shortLogged = false;
    for (const std::string& m : log.messagesAt(log4cplus::INFO_LOG_LEVEL)) {
        // Searched as a part of the line, because the line begins with a socket number that
        // depends on the interface order. 160 is the datagram's real length, 321 the length asked
        // for.
        shortLogged = shortLogged || m.find("nRet = 160, nRcvLen = 321") != std::string::npos;
    }
    EXPECT_TRUE(shortLogged);
}

// A receive on one socket takes a whole answer, and ends at a short one
// instead of waiting for more (steady short answers cannot hold it).
TEST_F(SetIPNetns, OneSocketTakesOnlyAWholeAnswer)
{
    struct Case {
        const char* mode;
        bool received;
    } cases[] = {{R"({"short": true, "chatter": 3})", false}, {"{}", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetMode("c", c.mode);
        VFTest::LogCapture log(kLogChannel);
        // New sockets for each case get new queues, so leftover answers of the first case cannot
        // be read in the second.
        SetIPSocket sockets;
        ASSERT_TRUE(sockets.createSocket(0, nullptr));
        int segmentTwo = 0;
        for (size_t i = 0; i < sockets.sockets().size(); ++i) {
            if (sockets.sockets()[i].device == "scl2") {
                // recvData counts sockets from 1, while this list counts from 0.
                segmentTwo = static_cast<int>(i) + 1;
            }
        }
        ASSERT_NE(segmentTwo, 0);
        const std::vector<uint8_t> request = SetIP::MakeSearchRequest(11, 321);
        ASSERT_TRUE(sockets.sendData(request.data(), static_cast<int>(request.size())));
        uint8_t reply[321];
        const Clock::time_point start = Clock::now();
        // The int as third argument selects the overload for a single socket; answers from the
        // other segment stay unread in theirs.
        EXPECT_EQ(sockets.recvData(reply, 321, segmentTwo), c.received);
        // The default wait of 5 s is in force, so ending within 2 s means that a datagram ended
        // the receive, not a time-out.
        EXPECT_LT(SecondsSince(start), 2.0);
        if (c.received) {
            EXPECT_EQ(SetIP::PacketExToDictionary(reply).at("macAddr"), "02005E0000C3");
        } else {
            EXPECT_TRUE(log.has("cannot receive " + std::to_string(segmentTwo) + ", nRet = 160, nRcvLen = 321\n"));
        }
    }
    SetMode("c", "{}");
}

TEST_F(SetIPNetns, SteadyTrafficEndsAtThePhaseLimit)
{
    SetMode("a", R"({"chatter": 30})");
    // A's repeated answers keep restarting the 800 ms wait, so the phase limit set below has to
    // end the phase.
    auto protocol = Quick(milliseconds(800));
    protocol->setPhaseLimit(milliseconds(1500));
    const Clock::time_point start = Clock::now();
    const std::vector<SetIP::Entry> list = protocol->searchPrinters();
    const double took = SecondsSince(start);
    SetMode("a", "{}");
    // Two phases of 1.5 s and the pause of 1 s make 4 s.
    EXPECT_GE(took, 3.9);
    EXPECT_LE(took, 5.5);
    // Removing duplicates drops a plain entry that has an extended twin, but leaves repeated
    // extended entries in the list.
    EXPECT_GE(Count(list, "02005E0000A1"), 2) << "every extended answer of A is kept";
    EXPECT_NE(Find(list, "02005E0000C3"), nullptr);
}

TEST_F(SetIPNetns, SetWaitsForTheReplyNamingItsPrinter)
{
    const uint8_t ip[4] = {10, 88, 1, 111};
    const uint8_t mask[4] = {255, 255, 0, 0};
    const uint8_t gate[4] = {10, 88, 1, 254};
    const uint8_t macA[6] = {0x02, 0x00, 0x5E, 0x00, 0x00, 0xA1};
    const uint8_t macC[6] = {0x02, 0x00, 0x5E, 0x00, 0x00, 0xC3};
    const uint8_t nobody[6] = {0x02, 0x00, 0x5E, 0x00, 0x00, 0xEE};
    auto protocol = Quick();
    uint8_t packet[19];

    // A first sends a reply with another MAC address, then its own, so setPrinterInfo must pass
    // over the first and go on waiting.
    SetMode("a", R"({"set": "other-first"})");
    protocol->makePacket(packet, 0x05, ip, mask, gate, macA);
    VFTest::LogCapture log(kLogChannel);
    EXPECT_TRUE(protocol->setPrinterInfo(packet));
    EXPECT_TRUE(log.has("-----SET_REPLY-----"));
    const std::vector<Datagram> in = RecordsOnce("a", "in", 1);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(VFTest::ToHex(in[0].bytes), "050a58016fffff00000a5801fe02005e0000a1") << "the caller's type byte";
    EXPECT_EQ(RecordsOnce("a", "out", 2).size(), 2u) << "another MAC's reply came first";

    // A new search asks the printer itself, so the values checked below are those it took over,
    // not those that were sent.
    const std::vector<SetIP::Entry> list = protocol->searchPrinters();
    const SetIP::Entry* a = Find(list, "02005E0000A1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->at("ipAddr"), "10.88.1.111");
    EXPECT_EQ(a->at("subnetAddr"), "255.255.0.0");
    EXPECT_EQ(a->at("gateway"), "10.88.1.254");

    SetMode("c", R"({"set": "other-only"})");
    protocol->makePacket(packet, 2, ip, mask, gate, macC);
    EXPECT_FALSE(protocol->setPrinterInfo(packet)) << "only another MAC's reply";
    // One set reply and the two answers to the search above. This proves that C did reply and that
    // its MAC address was the reason for the refusal.
    EXPECT_EQ(RecordsOnce("c", "out", 1 + 2).size(), 1u + 2u);
    // No printer has this address, so the call ends with false once the wait runs out.
    protocol->makePacket(packet, 2, ip, mask, gate, nobody);
    EXPECT_FALSE(protocol->setPrinterInfo(packet));

    // A's own address again.
    const uint8_t oldIp[4] = {10, 88, 1, 11};
    const uint8_t oldMask[4] = {255, 255, 255, 0};
    const uint8_t oldGate[4] = {10, 88, 1, 1};
    SetMode("a", "{}");
    protocol->makePacket(packet, 2, oldIp, oldMask, oldGate, macA);
    EXPECT_TRUE(protocol->setPrinterInfo(packet));
}

TEST_F(SetIPNetns, LoopbackOnlyNetworkHasNoSocketAndAnEmptyList)
{
    // Apart from took, the starting values contradict the expected results, so the checks fail if
    // the thread leaves early because unshare was refused.
    bool created = true;
    int sockets = -1;
    bool sent = true;
    size_t found = 99;
    double took = 0;
    bool nullLogged = false;
    // unshare moves just the calling thread into the new namespace, so the other tests keep their
    // two segments.
    std::thread worker([&] {
        // A network namespace of this thread alone, with only its loopback.
        if (unshare(CLONE_NEWNET) != 0) {
            return;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        // The structure starts zeroed and one byte is held back, so the name stays terminated.
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            ioctl(fd, SIOCSIFFLAGS, &request);
        }
        if (fd >= 0) {
            close(fd);
        }
        VFTest::LogCapture log(kLogChannel);
        SetIPSocket alone;
        created = alone.createSocket(0, nullptr);
        sockets = alone.getInterfaceNo();
        const uint8_t byte = 3;
        sent = alone.sendData(&byte, 1);
        // Its constructor finds no usable interface either, so both receive phases return at once.
        SetIPProtocol protocol;
        const Clock::time_point start = Clock::now();
        found = protocol.searchPrinters().size();
        took = SecondsSince(start);
        nullLogged = log.has("Socket null Error") && log.has("Invaild address\n");
    });
    // The results are plain locals written by the thread, so they may be read only after the join.
    worker.join();
    EXPECT_FALSE(created);
    EXPECT_EQ(sockets, 0);
    EXPECT_FALSE(sent);
    EXPECT_EQ(found, 0u);
    EXPECT_LE(took, 1.5) << "no wait without sockets, only the pause";
    EXPECT_TRUE(nullLogged);
}

} // namespace
