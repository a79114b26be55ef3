// The crypto library's one printing function: texts reach the standard streams
// unchanged, or the sink a caller installs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "DoZA/Print/DoZAPrint.h"
#include "testbed/support/VFTestTools.h"

namespace {

TEST(DoZAPrint, CaptureKeepsTextsAndOrderOfBothStreams)
{
    // 700 characters exceed the 256-byte stack buffer in DoZA_Print, so this text takes the second
    // formatting pass.
    const std::string longWord(700, 'x');
    DoZA_PrintCapture capture;
    DoZA_Print(DOZA_STDOUT, "CRYPTO CORE DES Update fail!! check error code[%x]\n", -3003);
    DoZA_Print(DOZA_STDERR, "Key test result %d\n", 1);
    DoZA_Print(DOZA_STDOUT, "%s|%d", longWord.c_str(), 7);
    // %x shows -3003 as its 32-bit two's complement: 3003 is bbb in hex, and 100000000 - bbb gives
    // fffff445.
    const std::string first = "CRYPTO CORE DES Update fail!! check error code[fffff445]\n";
    EXPECT_EQ(capture.text(), first + "Key test result 1\n" + longWord + "|7");
    EXPECT_EQ(capture.text(DOZA_STDOUT), first + longWord + "|7");
    EXPECT_EQ(capture.text(DOZA_STDERR), "Key test result 1\n");
    EXPECT_EQ(capture.take(), first + "Key test result 1\n" + longWord + "|7");
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(capture.text(DOZA_STDERR), "");
}

struct Collected {
    std::vector<std::pair<DoZA_Stream, std::string>> texts;
};

void collect(void* context, DoZA_Stream stream, const char* text, size_t length)
{
    // The text is copied because the pointer leads into a buffer of DoZA_Print that ends with that
    // call.
    static_cast<Collected*>(context)->texts.emplace_back(stream, std::string(text, length));
}

TEST(DoZAPrint, SinksNestAndComeBack)
{
    Collected outer;
    // Both variables start out non-null, so the null checks below pass only if DoZA_SetPrintSink
    // really wrote through the pointers.
    DoZA_PrintSink before = collect;
    void* beforeContext = &outer;
    DoZA_SetPrintSink(collect, &outer, &before, &beforeContext);
    EXPECT_EQ(before, nullptr); // the standard streams
    EXPECT_EQ(beforeContext, nullptr);
    {
        // The capture saves collect and &outer as its predecessor and reinstalls them at the
        // closing brace, so "inner" never reaches outer.
        DoZA_PrintCapture inner;
        DoZA_Print(DOZA_STDOUT, "inner");
        EXPECT_EQ(inner.text(), "inner");
    }
    DoZA_Print(DOZA_STDERR, "outer %s", "again");
    // The sink is removed before the first ASSERT, which may leave the test early, because outer
    // is a local that must not stay installed after it is gone.
    DoZA_SetPrintSink(nullptr, nullptr);
    ASSERT_EQ(outer.texts.size(), 1u);
    EXPECT_EQ(outer.texts[0].first, DOZA_STDERR);
    EXPECT_EQ(outer.texts[0].second, "outer again");
}

// Without a sink the texts go to descriptors 1 and 2, byte for byte.
TEST(DoZAPrint, DefaultSinkWritesTheStandardStreams)
{
    VFTest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string outPath = dir.file("out"), errPath = dir.file("err");
    // Text still buffered from earlier output has to leave now, or it would land in the temporary
    // files and spoil the exact comparison.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates keep the original targets reachable while descriptors 1 and 2 point to the
    // files.
    const int savedOut = dup(1), savedErr = dup(2);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    dup2(out, 1);
    dup2(err, 2);
    DoZA_Print(DOZA_STDOUT, "[DoZA] create_ZidiruDidoContainer : CCMalloc(crt) fail.");
    DoZA_Print(DOZA_STDERR, "Key test result %d\n", 0);
    // Standard output may still hold the text in its buffer, so it must be flushed before
    // descriptor 1 is switched back, or the text would miss the file. Standard error needs no such
    // step, as the print function flushes it.
    std::fflush(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    close(out);
    close(err);
    EXPECT_EQ(VFTest::ReadText(outPath), "[DoZA] create_ZidiruDidoContainer : CCMalloc(crt) fail.");
    EXPECT_EQ(VFTest::ReadText(errPath), "Key test result 0\n");
}

} // namespace
