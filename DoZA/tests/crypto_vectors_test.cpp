// The vector files of the crypto tests and their reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testbed/support/VFVectors.h"

namespace {

using VFTest::ParseVectors;
using VFTest::VectorFile;

TEST(CryptoVectorFiles, EveryFileNamesItsSourceAndReadsCleanly)
{
    // The iterator does not descend into subdirectories, so only .vec files directly in the
    // directory are read.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(VF_CRYPTO_VECTORS)) {
        if (entry.path().extension() == ".vec") names.push_back(entry.path().string());
    }
    // Without this an empty directory would pass, since the loop below would have nothing to
    // check.
    ASSERT_FALSE(names.empty());
    for (const std::string& path : names) {
        const VectorFile file = VFTest::ReadVectors(path);
        EXPECT_TRUE(file.errors.empty()) << path;
        EXPECT_GE(file.source.size(), 10u) << path << ": the first line names the source";
        EXPECT_FALSE(file.vectors.empty()) << path;
    }
}

TEST(CryptoVectorReader, GroupsFieldsAndContinuedValues)
{
    const VectorFile file = ParseVectors("# Example source, section 1\n"
                                         "Loose = 1\n"
                                         "\n"
                                         "# a comment\n"
                                         "[First]\n"
                                         "Key = 0001\n"
                                         "Out = aa bb\n"
                                         "      cc dd\n"
                                         "Text = a = b\n"
                                         "\n"
                                         "\n"
                                         "Key = 02\n"
                                         "[Second]\n"
                                         "Key = 03",
                                         "example.vec");
    EXPECT_TRUE(file.errors.empty());
    EXPECT_EQ(file.source, "Example source, section 1");
    // The four are Loose, the Key 0001 block, Key 02 and Key 03. Two blank lines in a row add no
    // empty vector, and [Second] ends the one before it without a blank line.
    ASSERT_EQ(file.vectors.size(), 4u);
    EXPECT_EQ(file.vectors[0].group, "");
    EXPECT_EQ(file.vectors[0].Number("Loose"), 1u);
    const VFTest::Vector& first = file.vectors[1];
    EXPECT_EQ(first.Where(), "example.vec:6 [First]");
    EXPECT_EQ(first.Hex("Key"), VFTest::Bytes({0x00, 0x01}));
    // A continued value loses its indent and is joined without a separator; Hex ignores the
    // blanks, so the bytes still pair up.
    EXPECT_EQ(first.Text("Out"), "aa bbcc dd");
    EXPECT_EQ(first.Hex("Out"), VFTest::Bytes({0xaa, 0xbb, 0xcc, 0xdd}));
    // Only the first equals sign splits name from value.
    EXPECT_EQ(first.Text("Text"), "a = b");
    EXPECT_FALSE(first.Has("Plain"));
    // A group lasts across blank lines until the next header, so Key 0001 and Key 02 both belong
    // to First.
    EXPECT_EQ(file.Group("First").size(), 2u);
    ASSERT_EQ(file.Group("Second").size(), 1u);
    EXPECT_EQ(file.Group("Second")[0].Hex("Key"), VFTest::Bytes({0x03}));
}

TEST(CryptoVectorReader, FaultsAreReportedWithTheirLines)
{
    // A bare # counts as no source, and a repeated field is caught even with another field
    // between, at the line of the repeat.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"Key = 00\n", "bad.vec:1: the first line must be a comment naming the source"},
        {"#\nKey = 00\n", "bad.vec:1: the first line must be a comment naming the source"},
        {"# Source\nKey 00\n", "bad.vec:2: expected name = value"},
        {"# Source\n= 00\n", "bad.vec:2: expected name = value"},
        {"# Source\n[Group\n", "bad.vec:2: a group is written [name]"},
        {"# Source\n  00\n", "bad.vec:2: an indented line continues a value, but none comes before it"},
        {"# Source\nKey = 00\nIn = 01\nKey = 02\n", "bad.vec:4: field Key given twice in one vector"},
    };
    for (const auto& c : cases) {
        const VectorFile file = ParseVectors(c.text, "bad.vec");
        // Exactly one error: a fault must not set off further reports. Stopping here also keeps
        // errors[0] in range.
        ASSERT_EQ(file.errors.size(), 1u) << c.text;
        EXPECT_EQ(file.errors[0], c.error);
    }
}

} // namespace
