// The report tool starts the crypto library once per process, before its
// first SNMP request: a start that fails is logged and tried again at the
// next request, never taken for done. A process of its own, so that no
// earlier test has started the library already.
#include "report_tool/net/SNMPRequest.h"
#include "report_tool/support/QuillonLog.h"

#include "DoZA/DoZA/DoZA.h"
#include "testbed/support/VFLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillon;

namespace {

constexpr const char* kFailedStart = "cannot start the crypto library; it is tried again at the next request";

// An SNMP request that ends before any traffic (the host cannot be used);
// like every request it first starts the library.
void Request()
{
    char buffer[16] = {};
    EXPECT_EQ(
        SNMPRequest::requestAsyncSNMPwithHost("", "1.3.6.1.2.1.1.5.0", buffer, sizeof(buffer) - 1, 100, 0, "Velmora"),
        -1);
}

TEST(CryptoStart, AFailedStartIsLoggedAndTriedAgainAtTheNextRequest)
{
    VFTest::LogCapture log(kLogChannel);
    // Someone else holds the library, so the counted start fails.
    ASSERT_EQ(C_Initialize(), static_cast<unsigned>(DOZA_OK));
    Request();
    EXPECT_EQ(log.messagesAt(log4cplus::INFO_LOG_LEVEL), std::vector<std::string>{kFailedStart});
    ASSERT_EQ(C_Finalize(), static_cast<unsigned>(DOZA_OK));

    // The next request starts it; it is up afterwards and stays up.
    Request();
    Request();
    EXPECT_EQ(log.messagesAt(log4cplus::INFO_LOG_LEVEL), std::vector<std::string>{kFailedStart});
    EXPECT_EQ(C_Initialize(), static_cast<unsigned>(DOZA_ALREADY_INITIALIZED));

    // Stopped once, by the one who started it.
    SNMPRequest::DeInitialization();
    EXPECT_EQ(C_Finalize(), static_cast<unsigned>(DOZA_NOT_INITIALIZED));
    SNMPRequest::DeInitialization();
    EXPECT_EQ(C_Initialize(), static_cast<unsigned>(DOZA_OK));
    EXPECT_EQ(C_Finalize(), static_cast<unsigned>(DOZA_OK));
}

} // namespace
