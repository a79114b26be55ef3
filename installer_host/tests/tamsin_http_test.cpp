// The Qt driver of the HTTP layer against the simulated web peer on
// 127.0.0.1: socket notifiers and one timer on Qt's event loop, callbacks
// from the loop only, cancelling by call and by destroying the context.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "installer_host/kit/QtHttp.h"
#include "testbed/web/WebPeer.h"

namespace {

using namespace std::chrono_literals;

// The tests lean on these numbers: /trickle sends 600 bytes as six pieces of 100, with five gaps
// of 0.1 s between them, and /slow answers at once but holds its body back for a second. A change
// here needs the matching expectations below changed as well.
const char* const kTable = R"({
  "servers": {"printer": {"scheme": "http"}},
  "routes": [
    {"path": "/fast", "answer": {"body": "hello"}},
    {"path": "/trickle", "answer": {"generate": {"size": 600, "byte": "t"}, "trickle": {"bytes": 100, "interval": 0.1}}},
    {"path": "/slow", "answer": {"bodyDelay": 1, "body": "late"}}
  ]
})";

// Global because a Qt message handler is a plain function and cannot carry a pointer to the
// running test.
QStringList g_warnings;

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        g_warnings << message;
    }
}

// The result comes from one last call of done(), so a condition met in the final round counts even
// if the limit has passed by then.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // processEvents can hold back deferred deletes while no exec() is running, so they are
        // delivered by hand; otherwise objects released with deleteLater could outlive the wait
        // and upset the checks for destroyed objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

class QtHttpTest : public ::testing::Test {
protected:
    // One peer serves the whole suite. Get() reads its address through s_peer, so requests can be
    // built only between this call and TearDownTestSuite.
    static void SetUpTestSuite()
    {
        VFTestbed::WebPeerOptions options;
        options.table = kTable;
        options.only = "printer";
        s_peer = new VFTestbed::WebPeer(options);
        std::string error;
        ASSERT_TRUE(s_peer->start(&error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override
    {
        g_warnings.clear();
        m_previous = qInstallMessageHandler(CollectWarnings);
    }
    void TearDown() override
    {
        // The earlier handler goes back before the check, so a failed expectation does not leave
        // CollectWarnings installed.
        qInstallMessageHandler(m_previous);
        EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
    }

    // The idle timeout is longer than any pause in the table and shorter than the default limit of
    // RunUntil.
    static vf::http::Request Get(const std::string& path)
    {
        vf::http::Request request;
        request.url = s_peer->printerBase() + path;
        request.idleTimeout = 10s;
        return request;
    }

    static VFTestbed::WebPeer* s_peer;

private:
    QtMessageHandler m_previous = nullptr;
};

VFTestbed::WebPeer* QtHttpTest::s_peer = nullptr;

// Counts rather than flags, so that a callback delivered twice shows up as 2 and fails a
// comparison with 1.
struct Outcome {
    int responses = 0;
    int dones = 0;
    vf::http::Result result;
};

// This thread's time spent runnable but waiting for a CPU, as the scheduler
// counts it; zero where the kernel keeps no such count.
std::chrono::nanoseconds CpuWait()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long onCpu = 0;
    long long waiting = 0;
    // With zero from both readings the caller subtracts nothing and measures plain elapsed time.
    if (!(in >> onCpu >> waiting)) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(waiting);
}

// The callbacks keep a reference to the outcome, so it must stay at the same address until the
// transfer has ended or been destroyed.
vf::http::Transfer::Callbacks Record(Outcome& outcome)
{
    vf::http::Transfer::Callbacks callbacks;
    callbacks.response = [&outcome](const vf::http::Response&) { ++outcome.responses; };
    callbacks.done = [&outcome](const vf::http::Result& result) {
        ++outcome.dones;
        outcome.result = result;
    };
    return callbacks;
}

TEST_F(QtHttpTest, ARefusedPortEndsFromTheLoopNotInsideStart)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialiser, so the kernel picks a free one, and getsockname
    // reads it back.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe); // nobody listens there now

    Outcome outcome;
    vf::http::Request request;
    request.url = std::string("http://127.0.0.1:").append(std::to_string(ntohs(address.sin_port))).append("/");
    int error = 0;
    std::string reason;
    ASSERT_NE(tamsin::HttpTransfer::start(nullptr, request, Record(outcome), error, reason), nullptr) << reason;
    // No events have been processed since start, so a count above zero would mean that the
    // callback ran inside it.
    EXPECT_EQ(outcome.dones, 0);
    ASSERT_TRUE(RunUntil([&] { return outcome.dones == 1; }));
    EXPECT_EQ(outcome.result.error, vf::http::kErrorCannotConnectToHost);
}

// Each transfer trickles its body for about half a second: a driver that read
// one of them to its end inside a callback would hold the loop that long. The
// time between two ticks of a 10 ms timer is counted without the time the
// thread spent waiting for a CPU, so that a loaded machine is not taken for a
// held loop.
TEST_F(QtHttpTest, TricklingTransfersShareTheLoopWithABusyTimer)
{
    constexpr int kTransfers = 20;
    QTimer ticker;
    std::chrono::nanoseconds longestHeld{0};
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();
    std::chrono::nanoseconds waitedBefore = CpuWait();
    const auto measure = [&] {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        const std::chrono::nanoseconds waited = CpuWait();
        // For example, ticks 60 ms apart with 45 ms spent waiting for a CPU count as 15 ms held.
        longestHeld = std::max(longestHeld, (now - lastTick) - (waited - waitedBefore));
        lastTick = now;
        waitedBefore = waited;
    };
    QObject::connect(&ticker, &QTimer::timeout, measure);
    ticker.start(10);

    // Sized once up front, because growing the vector later would move the outcomes that the
    // callbacks refer to.
    std::vector<Outcome> outcomes(kTransfers);
    // Declared after the outcomes and so destroyed before them, also when an assertion leaves the
    // test early.
    QObject context;
    for (Outcome& outcome : outcomes) {
        int error = 0;
        std::string reason;
        ASSERT_NE(tamsin::HttpTransfer::start(&context, Get("/trickle"), Record(outcome), error, reason), nullptr);
    }
    ASSERT_TRUE(RunUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.dones == 1; }); }));
    measure(); // the stretch after the last tick counts too
    ticker.stop();
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result.error, 0) << outcome.result.errorText;
        EXPECT_EQ(outcome.result.status, 200);
        EXPECT_EQ(outcome.result.body, std::string(600, 't'));
        EXPECT_EQ(outcome.responses, 1);
    }
    // The limit lies well above the 10 ms tick and well below the half second that reading a
    // single body to its end would take.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longestHeld).count(), 200)
        << "the loop was held up";
    // Finished transfers must not pile up under a context that lives on; they get up to a second
    // to go.
    EXPECT_TRUE(context.children().isEmpty() || RunUntil([&] { return context.children().isEmpty(); }, 1s));
}

TEST_F(QtHttpTest, ACompletionMayStartTheNextTransfer)
{
    Outcome second;
    Outcome first;
    vf::http::Transfer::Callbacks callbacks = Record(first);
    // This replaces the done callback from Record, so it has to do the counting itself.
    callbacks.done = [&](const vf::http::Result& result) {
        ++first.dones;
        first.result = result;
        int error = 0;
        std::string reason;
        EXPECT_NE(tamsin::HttpTransfer::start(nullptr, Get("/fast"), Record(second), error, reason), nullptr);
        // Even when called from within a callback, start must leave the new transfer's completion
        // to a later turn of the loop.
        EXPECT_EQ(second.dones, 0);
    };
    int error = 0;
    std::string reason;
    ASSERT_NE(tamsin::HttpTransfer::start(nullptr, Get("/fast"), callbacks, error, reason), nullptr);
    ASSERT_TRUE(RunUntil([&] { return second.dones == 1; }));
    EXPECT_EQ(first.result.body, "hello");
    EXPECT_EQ(second.result.body, "hello");
}

TEST_F(QtHttpTest, CancelledTransfersGetNoCallback)
{
    // Cancelled by call, by destroying its context, and from inside its own
    // response callback.
    for (const char* how : {"cancel", "context", "in its callback"}) {
        SCOPED_TRACE(how);
        Outcome outcome;
        auto* context = new QObject();
        vf::http::Transfer::Callbacks callbacks = Record(outcome);
        // Becomes null when the transfer is destroyed, which is how the checks below see that it
        // is gone.
        QPointer<tamsin::HttpTransfer> transfer;
        if (std::string(how) == "in its callback") {
            callbacks.response = [&](const vf::http::Response&) {
                ++outcome.responses;
                // The pointer is captured by reference since it is assigned only after start
                // returns; this works because callbacks come from the loop, not from start.
                transfer->cancel();
            };
        }
        int error = 0;
        std::string reason;
        transfer = tamsin::HttpTransfer::start(context, Get("/slow"), callbacks, error, reason);
        ASSERT_TRUE(transfer);
        ASSERT_TRUE(RunUntil([&] { return outcome.responses == 1; }, 5s));
        if (std::string(how) == "cancel") {
            transfer->cancel();
        } else if (std::string(how) == "context") {
            delete context;
            // Makes the delete at the end of the round harmless for this case.
            context = nullptr;
            // Checked before any event is processed: destroying the context must destroy the
            // transfer right away.
            EXPECT_FALSE(transfer);
        }
        // The condition is never true, so this simply runs the loop for 1.5 s, beyond the
        // one-second body delay.
        RunUntil([] { return false; }, 1500ms); // past the moment the body would come
        EXPECT_EQ(outcome.dones, 0);
        // In the two cancel cases the context is still alive here, so the transfer must have gone
        // by itself and not along with its parent.
        EXPECT_FALSE(transfer);
        delete context;
    }
}

TEST_F(QtHttpTest, TwoHundredTransfersWithoutAQtWarning)
{
    constexpr int kTransfers = 200;
    int done = 0;
    int ok = 0;
    int started = 0;
    // A std::function, so that the done callback can call it again by name. That callback refers
    // only to variables of the test, never to locals of this lambda, which are gone when it runs.
    std::function<void()> startOne = [&] {
        ++started;
        vf::http::Transfer::Callbacks callbacks;
        callbacks.done = [&](const vf::http::Result& result) {
            ++done;
            ok += result.error == 0 && result.body == "hello";
            // The first 160 completions each start one more, which with the initial 40 makes 200;
            // the last 40 start none.
            if (started < kTransfers) {
                startOne(); // keep 40 in flight
            }
        };
        int error = 0;
        std::string reason;
        EXPECT_NE(tamsin::HttpTransfer::start(nullptr, Get("/fast"), callbacks, error, reason), nullptr) << reason;
    };
    for (int i = 0; i < 40; ++i) {
        startOne();
    }
    // A transfer that fails to start never adds to the count, so the wait would run to its limit
    // and fail.
    ASSERT_TRUE(RunUntil([&] { return done == kTransfers; }, 60s));
    EXPECT_EQ(ok, kTransfers);
}

TEST_F(QtHttpTest, TransfersStartOnTheGuiThreadOnly)
{
    int error = 0;
    std::string reason;
    tamsin::HttpTransfer* transfer = nullptr;
    std::thread worker([&] { transfer = tamsin::HttpTransfer::start(nullptr, Get("/fast"), {}, error, reason); });
    // The join comes before the results are read, so the two threads never touch them at the same
    // time.
    worker.join();
    EXPECT_EQ(transfer, nullptr);
    EXPECT_FALSE(reason.empty());
}

} // namespace
