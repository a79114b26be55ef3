// The upload reads the real "/tmp/result.xml" (runs inside the sandbox runner:
// a private /tmp, network namespace and HOME).
#include "report_tool/http/HTTPUpload.h"
#include "report_tool/support/QuillonLog.h"

#include "platform/config/Config.h"
#include "platform/plist/PList.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/WebPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Quillon;

namespace {

// Runs the blocking upload from the real default path against a local HTTPS peer and checks both
// the log line and the request the peer recorded.
TEST(UploadInSandbox, PostsTheReportFromTmp)
{
    // Only inside the sandbox is /tmp our own.
    ASSERT_NE(std::getenv("HOME"), nullptr);
    const std::string report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT>sandboxed</RESULT>";
    // Writes to the path startUpload reads by default, so no test seam is involved.
    ASSERT_TRUE(VFTest::WriteFile(HTTPUpload::kReportPath, report));

    VFTestbed::WebPeerOptions options;
    options.table = R"({"servers": {"service": {"scheme": "https"}}})";
    options.only = "service";
    VFTestbed::WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;

    VFTest::TempDir dir("quillon-sandbox");
    vf::plist::Value item = vf::plist::Value::Dictionary();
    // The peer's address and CA file go into the configuration because startUpload reads both from
    // there; the URL given to the uploader plays no part in the POST.
    item.set("ServiceBaseAddress", vf::plist::Value::String(peer.serviceBase()));
    item.set("ServiceCAFile", vf::plist::Value::String(peer.caFile()));
    int code = 0;
    ASSERT_TRUE(vf::plist::WriteXmlFile(dir.file("suite.plist"), item, 0600, code));
    // Set before LoadForProcess, which is to load this file.
    setenv("VELMORA_CONFIG", dir.file("suite.plist").c_str(), 1);
    ASSERT_TRUE(vf::config::LoadForProcess("quillon_upload_sandbox_test"));

    // Capturing begins before the upload so that its result line is caught.
    VFTest::LogCapture log(kLogChannel);
    HTTPUpload uploader(peer.serviceBase());
    uploader.startUpload();
    EXPECT_TRUE(log.has("Success "));
    // "Success " is logged for any HTTP answer, so the recorded target and body are what prove the
    // right request arrived.
    ASSERT_TRUE(peer.waitForRecords(1));
    const VFTestbed::WebRecord record = peer.records().at(0);
    EXPECT_EQ(record.target, "/TS/UploadResultZEA.aspx");
    EXPECT_EQ(record.body, HTTPUpload::MultipartBody(report));
}

} // namespace
