// The download list's XML reader: trees against Python's xml.etree on
// documents without indentation, hand-written trees for what etree does not
// show (indentation, containers, CDATA, entities, carried text), the same
// accept/reject as expat, and the Mac OS Roman fallback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/fetchwell/core/PrinterXML.h"
#include "plugins/fetchwell/tests/TreeText.h"
#include "testbed/support/VFTestTools.h"

using fetchwell::DictionaryForDownloadList;
using fetchwell::DictionaryForXMLData;
using FetchwellTest::TreeText;

namespace {

// Set by the build. The helper script etree_tree.py and the sample lists in data/lists are both
// looked up below this directory.
const std::string kHere = FETCHWELL_TESTS_DIR;

// One result per document given to Etree, matched by position. When the script's entry has no
// tree, the default Value stays, so accepted has to be checked before tree is compared.
struct EtreeResult {
    bool accepted = false;
    vf::plist::Value tree;
};

// What xml.etree makes of each document.
std::vector<EtreeResult> Etree(const std::vector<std::string>& documents)
{
    // One Python run handles the whole batch: the documents become doc0.xml, doc1.xml and so on,
    // and the script gets the output path first, then the document paths in order. Its property
    // list is read back by position, so that order must not change.
    VFTest::TempDir dir("printerxml");
    std::vector<std::string> args = {"/usr/bin/python3", kHere + "/etree_tree.py", dir.file("out.plist")};
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::string path = dir.file("doc" + std::to_string(i) + ".xml");
        VFTest::WriteFile(path, documents[i]);
        args.push_back(path);
    }
    const VFTest::RunResult run = VFTest::Run(args, {.mergeErrors = true});
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that returns a vector. A failure here lets the function run on, so the callers
    // check the size before they index the result.
    EXPECT_EQ(run.status, 0) << run.out;
    vf::plist::Value out;
    int error = 0;
    EXPECT_EQ(vf::plist::Read(dir.file("out.plist"), out, error), vf::plist::ReadStatus::Ok);
    std::vector<EtreeResult> results;
    for (const vf::plist::Value& item : out.items()) {
        EtreeResult r;
        // A missing or non-boolean "accepted" counts as a rejection.
        r.accepted = item.find("accepted") != nullptr && item.find("accepted")->asBoolean().value_or(false);
        if (const vf::plist::Value* tree = item.find("tree")) r.tree = *tree;
        results.push_back(r);
    }
    EXPECT_EQ(results.size(), documents.size());
    return results;
}

} // namespace

// Both sides go through TreeText, so a mismatch prints two readable strings. The expected trees
// are not written down here but made by Python at run time, which means a document can be added
// without working out its tree by hand.
TEST(PrinterXMLTest, UnindentedDocumentsGiveTheTreesOfXmlEtree)
{
    const std::vector<std::string> documents = {
        R"(<A x="1"><B>t</B><B>u</B><C>v</C></A>)",
        R"(<?xml version="1.0" encoding="UTF-8"?><DATA><SALE_MODEL>VLM</SALE_MODEL><DRIVERS><DRIVER><TYPE>Print Driver</TYPE></DRIVER></DRIVERS></DATA>)",
        // Repeats interleaved with other names keep their own order.
        R"(<r><b n="1"/><c>x</c><b n="2"/><c>y</c><b n="3">z</b></r>)",
        // Attributes in the order written, blanks inside leaf texts, non-ASCII names and texts.
        R"(<r z="1" a="2" m="3"><t>  two  blanks  </t><café>Série é ü</café></r>)",
        R"(<a><b><c><d><e>deep</e></d></c></b><b/></a>)",
        VFTest::ReadText(kHere + "/data/lists/full.xml"),
        VFTest::ReadText(kHere + "/data/lists/single-driver.xml"),
        VFTest::ReadText(kHere + "/data/lists/no-mac.xml"),
    };
    const std::vector<EtreeResult> expected = Etree(documents);
    // The loop indexes expected with the document's number, so a short result has to stop the test
    // here.
    ASSERT_EQ(expected.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i]);
        // Guards the comparison below: for a document that Python refused there would be no
        // meaningful tree to compare with.
        ASSERT_TRUE(expected[i].accepted);
        std::string error;
        const auto tree = DictionaryForXMLData(documents[i], &error);
        ASSERT_TRUE(tree.has_value()) << error;
        EXPECT_EQ(TreeText(*tree), TreeText(expected[i].tree));
    }
}

// Compares the verdicts, not the trees. The byte 0xE9 shows why both outcomes matter: undeclared
// it is malformed UTF-8 and is refused, while under the ISO-8859-1 declaration it is a letter.
// DictionaryForXMLData is called directly, so the Mac OS Roman second pass plays no part here.
TEST(PrinterXMLTest, AcceptsAndRejectsWhatExpatDoes)
{
    const std::vector<std::string> documents = {
        "",
        "<DATA><DRIVERS><DRIVER><TYPE>Print",
        "<DATA>caf\xE9</DATA>", // Latin-1 without a declaration: not UTF-8
        "<DATA>\xFF\xFE</DATA>",
        "<html><body>Server Error<br></body></html>",
        "<!DOCTYPE DATA [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><DATA>&e;</DATA>",
        "<DATA>&undefined;</DATA>",
        "<DATA>a &amp; b</DATA>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATA>caf\xE9</DATA>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>404</title></head><body><p>Not found</p></body></html>",
        "<DATA/>trailing",
    };
    const std::vector<EtreeResult> expat = Etree(documents);
    ASSERT_EQ(expat.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i]);
        std::string error;
        const auto tree = DictionaryForXMLData(documents[i], &error);
        EXPECT_EQ(tree.has_value(), expat[i].accepted);
        // A refusal has to come with a message, whatever the reason.
        if (!tree) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Text is gathered in one buffer that the next element to end takes. In the indented case the two
// blanks before TYPE and the four inside it become the six that lead "Print Driver"; the two
// before its end tag follow it. What is left for DATA is a lone line break, which is removed, yet
// DATA still gets an empty text. An element with no character data, such as <A></A>, gets no text
// entry.
TEST(PrinterXMLTest, CharacterDataFollowsTheOneBufferRules)
{
    struct Case {
        const char* name;
        std::string xml;
        // In TreeText's notation. An element is a dictionary, its attributes and children are keys
        // beside "text", and a name that occurs more than once becomes a list in document order.
        std::string tree;
    } cases[] = {
        {"text on a line of its own", "<TYPE>\nPrint Driver\n</TYPE>", R"({TYPE:{text:"Print Driver"}})"},
        {"indentation blanks stay, containers get an empty text",
         "<DATA>\n  <TYPE>\n    Print Driver\n  </TYPE>\n</DATA>",
         R"({DATA:{TYPE:{text:"      Print Driver  "},text:""}})"},
        {"every line break inside goes", "<A>one\ntwo\r\nthree</A>", R"({A:{text:"onetwothree"}})"},
        {"other line separators only at the ends", "<A>\xE2\x80\xA8x\xE2\x80\xA9y\xC2\x85</A>",
         "{A:{text:\"x\xE2\x80\xA9y\"}}"},
        {"text between elements joins the next element that ends", "<A>lead<B>t</B>tail</A>",
         R"({A:{B:{text:"leadt"},text:"tail"}})"},
        {"attributes and no text", R"(<A><B k="v" l=""/></A>)", R"({A:{B:{k:"v",l:""}}})"},
        {"CDATA is dropped", "<A>x<![CDATA[<y>]]>z</A>", R"({A:{text:"xz"}})"},
        {"references decoded, nothing expanded", R"(<A t="a&amp;b&lt;">&amp;&#233;&#x41;&lt;&gt;&quot;&apos;</A>)",
         R"({A:{t:"a&b<",text:"&éA<>"'"}})"},
        {"a repeated name collects every occurrence", "<A><B>1</B><B>2</B><B>3</B></A>",
         R"({A:{B:[{text:"1"},{text:"2"},{text:"3"}]}})"},
        {"an attribute and a child of one name", R"(<A B="s"><B>t</B></A>)", R"({A:{B:["s",{text:"t"}]}})"},
        {"names as written", R"(<p:A xmlns:p="urn:x"><p:B>t</p:B></p:A>)", R"({p:A:{p:B:{text:"t"}}})"},
        {"blanks only", "<A> </A>", R"({A:{text:" "}})"},
        {"empty element", "<A></A>", R"({A:{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto tree = DictionaryForXMLData(c.xml, &error);
        ASSERT_TRUE(tree.has_value()) << error;
        EXPECT_EQ(TreeText(*tree), c.tree);
    }
}

// The first pass reads the bytes as declared, or as UTF-8. When that fails, a second pass takes
// them as Mac OS Roman whatever the declaration says: "caf" with 0xE9 comes back as "cafÈ", not
// "café". Bytes that parse the first time keep their meaning, as the ISO-8859-1 case shows.
TEST(PrinterXMLTest, DownloadListsFallBackToMacRomanOnlyWhenTheBytesDoNotParse)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text; // DATA's text; empty: no tree
    } cases[] = {
        {"UTF-8 keeps its letters", "<DATA>caf\xC3\xA9</DATA>", "caf\xC3\xA9"},
        {"a declared encoding is honoured", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATA>caf\xE9</DATA>",
         "caf\xC3\xA9"},
        // 0xE9 is "È" in Mac OS Roman and 0xDB the euro sign.
        {"undeclared Latin-1 still parses", "<DATA>caf\xE9 \xDB</DATA>", "caf\xC3\x88 \xE2\x82\xAC"},
        {"a wrong declaration is ignored on the second pass",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><DATA>x\xE9</DATA>", "x\xC3\x88"},
        {"malformed either way", "<DATA>caf\xE9", ""},
        {"a control character is not XML in any encoding", std::string("<DATA>a\x01</DATA>"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto tree = DictionaryForDownloadList(c.bytes, &error);
        // An empty text marks the cases where both passes must fail, and the error has to be
        // filled in then too.
        if (c.text.empty()) {
            EXPECT_FALSE(tree.has_value());
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_TRUE(tree.has_value()) << error;
        const vf::plist::Value* data = tree->find("DATA");
        // Fatal, since the next lines dereference the pointer.
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->findString("text"), nullptr);
        EXPECT_EQ(*data->findString("text"), c.text);
    }
}

// Later line breaks stay where they are, and a string without one comes back unchanged.
TEST(PrinterXMLTest, ReplaceFirstNewLineRemovesOnlyTheFirst)
{
    EXPECT_EQ(fetchwell::ReplaceFirstNewLine("a\nb\nc"), "ab\nc");
    EXPECT_EQ(fetchwell::ReplaceFirstNewLine("abc"), "abc");
}
