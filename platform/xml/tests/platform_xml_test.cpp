// XML: the tree and the event parser are checked against Python's
// xml.etree on one table of documents; entities are never expanded nor
// fetched (no file opened, no connection made); libxml2 prints nothing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/xml/Xml.h"
#include "testbed/support/VFTestTools.h"

using namespace vf::xml;

namespace {

// Hex keeps blanks, line breaks and the dump's own separators out of the fields, so two different
// texts can't render as the same line.
std::string Hex(std::string_view s)
{
    return VFTest::ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// One line per element, in document order: depth, name, attributes, the text
// before its first child element, the text after it (its "tail"); text hex.
struct Line {
    int depth;
    std::string name;
    Attributes attributes;
    std::string text;
    std::string tail;
};

// The format has to match the Python script's output character for character, since the tests
// compare whole strings. An empty field still gets its separator: "<a/>" renders as "0 61", then
// three spaces and a line break, for no attributes, no text and no tail.
std::string Render(const std::vector<Line>& lines)
{
    std::string out;
    for (const Line& l : lines) {
        std::string attrs;
        // The emptiness check is enough to place the ";" because even a pair with an empty value
        // adds its "=", so attrs is not empty after the first pair.
        for (const auto& [k, v] : l.attributes) attrs += (attrs.empty() ? "" : ";") + Hex(k) + "=" + Hex(v);
        out += std::to_string(l.depth) + " " + Hex(l.name) + " " + attrs + " " + Hex(l.text) + " " + Hex(l.tail) + "\n";
    }
    return out;
}

bool IsText(const Node& n)
{
    return n.kind() == Node::Kind::Text || n.kind() == Node::Kind::CData;
}

// Walks the tree in document order. An element's tail lies among its siblings, so the parent
// gathers it and passes it down: in "<r>t1<b>t2</b>t3<c/></r>" the call for r takes t1 itself and
// hands t3 to the call for b.
void FromTree(const Node& element, int depth, std::string tail, std::vector<Line>& out)
{
    Line line{depth, element.name(), element.attributes(), "", std::move(tail)};
    Node c = element.firstChild();
    // Comments and instructions are passed over without ending the run, so "x<!-- in -->y<?pi
    // data?>z" is one text, "xyz", as ElementTree gives it. The loop leaves c on the first child
    // element, or empty.
    for (; c && !c.isElement(); c = c.next()) {
        if (IsText(c)) line.text += c.content();
    }
    // The line goes in before the children are visited; pushing it afterwards would list the
    // children ahead of their parent.
    out.push_back(std::move(line));
    while (c) {
        // The element is kept aside because the next loop moves c past its tail to the following
        // element, where the outer loop goes on.
        Node child = c;
        std::string childTail;
        for (c = c.next(); c && !c.isElement(); c = c.next()) {
            if (IsText(c)) childTail += c.content();
        }
        FromTree(child, depth + 1, std::move(childTail), out);
    }
}

// Rebuilds the lines of FromTree from events alone. The size of the stack of open elements gives
// the depth, and the sink says which line, and which of its two texts, takes the next characters.
// It relies on each end event having had its start event.
class LineCollector : public EventHandler {
public:
    void startElement(std::string_view name, const Attributes& attributes) override
    {
        lines.push_back(Line{static_cast<int>(open.size()), std::string(name), attributes, "", ""});
        // The stack holds indexes, not pointers, because a later push_back may move the lines in
        // memory.
        open.push_back(lines.size() - 1);
        sinkIndex = lines.size() - 1;
        sinkIsTail = false;
    }
    void endElement(std::string_view) override
    {
        // Once an element has closed, what follows is its tail: after "<b>t2</b>" the text t3 goes
        // to the line of b, until another element starts or the parent closes.
        sinkIndex = open.back();
        sinkIsTail = true;
        open.pop_back();
    }
    // Text and CDATA are appended to the same string, so it makes no difference how many pieces
    // the parser delivers a run in.
    void characters(std::string_view text) override { target().append(text); }
    void cdata(std::string_view text) override { target().append(text); }
    void error(std::string_view message) override { errors.emplace_back(message); }

    std::vector<Line> lines;
    std::vector<std::string> errors;

private:
    std::string& target()
    {
        // Before the first element there is no line to index, so such text goes to a string that
        // is not part of the dump.
        if (lines.empty()) return outside;
        return sinkIsTail ? lines[sinkIndex].tail : lines[sinkIndex].text;
    }
    std::vector<size_t> open;
    size_t sinkIndex = 0;
    bool sinkIsTail = false;
    std::string outside;
};

// A refused document becomes the same "ERROR" line the script prints. The comparison therefore
// covers whether a document is refused, not the wording of the message.
std::string TreeDump(const std::string& doc)
{
    std::string error;
    std::unique_ptr<Document> d = Document::Parse(doc, {}, &error);
    if (!d) return "ERROR\n";
    std::vector<Line> lines;
    FromTree(d->root(), 0, "", lines);
    return Render(lines);
}

std::string EventDump(const std::string& doc)
{
    LineCollector c;
    // The events before an error may have filled some lines already; they are dropped, since the
    // script prints no part of a refused document either.
    if (!ParseEvents(doc, c)) return "ERROR\n";
    return Render(c.lines);
}

// The same dump from xml.etree, for each file named on the command line,
// each followed by "---".
const char* kEtreeDump = R"(
import sys, xml.etree.ElementTree as ET
h = lambda s: (s or '').encode('utf-8').hex()
def dump(e, d, out):
    out.append('%d %s %s %s %s' % (d, h(e.tag), ';'.join(h(k) + '=' + h(v) for k, v in e.attrib.items()), h(e.text), h(e.tail)))
    for c in e:
        dump(c, d + 1, out)
for name in sys.argv[1:]:
    try:
        root = ET.fromstring(open(name, 'rb').read())
        out = []
        dump(root, 0, out)
        print('\n'.join(out))
    except ET.ParseError:
        print('ERROR')
    print('---')
)";

// The documents are written to files, one Python process dumps them all, and its output is then
// cut into blocks in the order of the table. Each block is the expected result for both the tree
// and the events.
TEST(Xml, TreeAndEventsAgreeWithPythonOnEveryDocument)
{
    struct Case {
        const char* what;
        std::string doc;
    };
    // In the line-end case the lone \r in "x\ry" has to come out as \n. In the attribute case \r\n
    // counts as a single line end, so the value becomes "x y z w" with one blank before the w.
    const Case cases[] = {
        {"empty element", "<a/>"},
        {"attributes in order", "<a z=\"1\" y='2' x=\"\">text</a>"},
        {"nested with tails", "<r>t1<b>t2</b>t3<c/>t4<d><e>deep</e></d>t5</r>"},
        {"entities and character references",
         "<a t=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;\">&lt;x&gt; &amp; &#233;&#x1F600;</a>"},
        {"CDATA joins the text", "<a>x<![CDATA[<not> & a tag]]>y</a>"},
        {"comments and instructions",
         "<?xml version=\"1.0\"?><!-- c --><a>x<!-- in -->y<?pi data?>z</a><!-- after -->"},
        {"line ends normalised", "<a>\r\n  <b> x\ry </b>\r\n</a>"},
        {"attribute blanks normalised", "<a v=\"x\ny\tz\r\nw\"/>"},
        {"declared Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a k='\xe9'>\xe9t\xe9</a>"},
        {"UTF-16 with a byte-order mark", std::string("\xff\xfe<\0a\0>\0\xe9\0<\0/\0a\0>\0", 16)},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<a>caf\xC3\xA9</a>"},
        {"external DTD not read", "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a>x</a>"},
        {"mismatched tags", "<a><b></a></b>"},
        {"undefined entity", "<a>&nope;</a>"},
        {"two roots", "<a/><b/>"},
        {"text after the root", "<a/>junk"},
        {"invalid UTF-8", "<a>\xff</a>"},
        {"unclosed", "<a><b>"},
        {"empty document", ""},
        {"blanks only", "  \n"},
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>"},
        {"reference to character zero", "<a>&#0;</a>"},
        {"control character", "<a>\x01</a>"},
        {"less-than in an attribute", "<a x=\"<\"/>"},
        {"bare ampersand", "<a>a & b</a>"},
        {"end of CDATA in text", "<a>]]></a>"},
        {"unbound prefix", "<p:a/>"},
    };
    VFTest::TempDir temp{"vf-xml"};
    // With -c, Python puts the arguments after the script into sys.argv[1:], so the paths appended
    // below are what the script loops over.
    std::vector<std::string> args = {"/usr/bin/python3", "-c", kEtreeDump};
    for (size_t i = 0; i < std::size(cases); ++i) {
        args.push_back(temp.file("doc" + std::to_string(i)));
        // The script catches parse errors only. A file it could not open would end it and leave
        // the later documents without a block, so a failed write stops the test here.
        ASSERT_TRUE(VFTest::WriteFile(args.back(), cases[i].doc));
    }
    const std::string python = VFTest::Run(args).out;
    size_t pos = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker can't occur inside a block: a dump line holds digits, hex, blanks, ";" and
        // "=", and the other possible line is ERROR.
        const size_t end = python.find("---\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string expected = python.substr(pos, end - pos);
        // Steps over the four characters of the marker and its line break, to the start of the
        // next block.
        pos = end + 4;
        EXPECT_EQ(TreeDump(c.doc), expected);
        EXPECT_EQ(EventDump(c.doc), expected);
    }
    // The table checks both outcomes.
    EXPECT_NE(python.find("ERROR"), std::string::npos);
    // "0 61 " begins the line of a root element named "a", so its presence proves that Python read
    // at least one document and did not merely refuse them.
    EXPECT_NE(python.find("0 61 "), std::string::npos);
}

TEST(Xml, ErrorsAreOneLineAndLibxmlPrintsNothing)
{
    for (const char* doc : {"<a><b></a>", "<a>&nope;</a>", "", "<!DOCTYPE a SYSTEM \"x.dtd\"><a>&nope;</a>"}) {
        SCOPED_TRACE(doc);
        // The capture spans both parsers and ends with GetCapturedStderr, which has to come before
        // the next round starts a new capture.
        testing::internal::CaptureStderr();
        std::string error;
        EXPECT_EQ(Document::Parse(doc, {}, &error), nullptr);
        LineCollector events;
        EXPECT_FALSE(ParseEvents(doc, events));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // The handler must hear of a failure exactly once, with the same message the tree parser
        // gives for that document.
        ASSERT_EQ(events.errors.size(), 1u);
        EXPECT_EQ(events.errors[0], error);
    }
    std::string error;
    EXPECT_EQ(Document::Parse("<a><b></a>", {}, &error), nullptr);
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the line number.
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
}

// Watches files for any open and a loopback port for any connection.
class NothingFetched {
public:
    explicit NothingFetched(const std::vector<std::string>& files)
    {
        // Non-blocking, so that reading with no event waiting fails at once instead of hanging the
        // test.
        inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The files must exist and be fully written before this, as a watch needs an existing path
        // and the writer's own open would otherwise be counted.
        for (const std::string& f : files) inotify_add_watch(inotify, f.c_str(), IN_OPEN | IN_ACCESS);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, which lets the kernel choose a free one; getsockname then
        // tells which it was.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The kernel completes connections into this queue by itself, so a client's connection
        // shows up although accept is not called.
        listen(listener, 4);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~NothingFetched()
    {
        close(inotify);
        close(listener);
    }
    bool fileOpened() const
    {
        char buffer[4096];
        // Reading takes the events out of the queue, so an open is reported by one call and the
        // next call starts afresh.
        return read(inotify, buffer, sizeof buffer) > 0;
    }
    bool connected() const
    {
        pollfd p{listener, POLLIN, 0};
        // The zero timeout makes this a look, not a wait. A connection that has come in is not
        // accepted here, so it stays visible to later calls too.
        return poll(&p, 1, 0) > 0;
    }
    int port = 0;

private:
    int inotify = -1;
    int listener = -1;
};

TEST(Xml, EntitiesAreNeverExpandedOrFetched)
{
    VFTest::TempDir temp{"vf-xml-entities"};
    const std::string secret = temp.file("secret.txt");
    const std::string dtd = temp.file("external.dtd");
    ASSERT_TRUE(VFTest::WriteFile(secret, "SECRET"));
    ASSERT_TRUE(VFTest::WriteFile(dtd, "<!ENTITY leak \"SECRET\">"));
    NothingFetched watch({secret, dtd});
    ASSERT_GT(watch.port, 0);
    const std::string http = "http://127.0.0.1:" + std::to_string(watch.port);

    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each level names the one below ten times, the first naming "lol" itself. Nine levels make
    // &lol9; stand for 10^9 copies of three characters, about 3 GB if it were expanded.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";

    struct Case {
        const char* what;
        std::string doc;
    };
    const Case cases[] = {
        {"billion laughs", laughs},
        {"internal entity", "<!DOCTYPE a [<!ENTITY e \"text\">]><a>&e;</a>"},
        {"internal entity in an attribute", "<!DOCTYPE a [<!ENTITY e \"text\">]><a v=\"&e;\"/>"},
        {"external entity from a file", "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]><a>&xxe;</a>"},
        {"external entity by path", "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"" + secret + "\">]><a>&xxe;</a>"},
        {"external entity over HTTP", "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"" + http + "/x\">]><a>&xxe;</a>"},
        {"external parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><a>&leak;</a>"},
        {"external DTD that defines the entity", "<!DOCTYPE a SYSTEM \"" + dtd + "\"><a>&leak;</a>"},
        {"external DTD over HTTP", "<!DOCTYPE a SYSTEM \"" + http + "/a.dtd\"><a>&leak;</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        std::string error;
        EXPECT_EQ(Document::Parse(c.doc, {}, &error), nullptr);
        EXPECT_NE(error.find("not"), std::string::npos) << error; // "... not defined", "... not found"
        LineCollector events;
        EXPECT_FALSE(ParseEvents(c.doc, events));
        // An element may be reported before the reference stops the parse; it must then carry
        // neither replacement text nor a replaced attribute value.
        for (const Line& l : events.lines) {
            EXPECT_EQ(l.text + l.tail, "");
            for (const auto& [k, v] : l.attributes) EXPECT_EQ(v, "");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(watch.fileOpened());
        EXPECT_FALSE(watch.connected());
    }
    // Declarations alone are harmless: the document reads without them.
    std::unique_ptr<Document> d = Document::Parse("<!DOCTYPE a SYSTEM \"" + dtd + "\" [<!ENTITY e SYSTEM \"" + secret +
                                                  "\">]><a>plain &amp; simple</a>");
    ASSERT_NE(d, nullptr);
    // &amp; is predefined in XML, so it is still replaced although the entities of the DTD are
    // not.
    EXPECT_EQ(d->root().textContent(), "plain & simple");
    EXPECT_FALSE(watch.fileOpened());

    // A DTD supplies no attribute defaults either.
    const std::string defaults = "<!DOCTYPE a [<!ATTLIST a d CDATA \"def\" e CDATA #FIXED \"x\">]><a e=\"x\"/>";
    ASSERT_NE(Document::Parse(defaults), nullptr);
    // The e attribute is there because the document writes it; d, which only the DTD gives, must
    // be missing. The temporary document lives until the end of the whole expression, so its nodes
    // can be used within it.
    EXPECT_EQ(Document::Parse(defaults)->root().attributes(), (Attributes{{"e", "x"}}));
    LineCollector events;
    ASSERT_TRUE(ParseEvents(defaults, events));
    ASSERT_EQ(events.lines.size(), 1u);
    EXPECT_EQ(events.lines[0].attributes, (Attributes{{"e", "x"}}));
}

TEST(Xml, NodeAccess)
{
    std::unique_ptr<Document> d = Document::Parse(
        "<tlx version=\"2\"><!--c--><info model=\"M1\" serial=\"S&amp;N\">one<b>two</b><![CDATA[three]]></info>"
        "<p:x xmlns:p=\"urn:p\" p:k=\"v\"/><info/></tlx>");
    ASSERT_NE(d, nullptr);
    Node root = d->root();
    EXPECT_EQ(root.name(), "tlx");
    // The parent of the root is an empty node, not a node for the document.
    EXPECT_FALSE(root.parent());
    EXPECT_EQ(root.attribute("version"), "2");
    EXPECT_EQ(root.attribute("absent"), std::nullopt);
    // The four children are the comment, the two info elements and p:x; without the comment, three
    // elements are left.
    ASSERT_EQ(root.children().size(), 4u);
    EXPECT_EQ(root.firstChild().kind(), Node::Kind::Comment);
    EXPECT_EQ(root.firstChild().content(), "c");
    ASSERT_EQ(root.childElements().size(), 3u);

    // Two children are called info. The attributes checked below show that child() gives the
    // first.
    Node info = root.child("info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info.parent(), root);
    EXPECT_EQ(info.attributes(), (Attributes{{"model", "M1"}, {"serial", "S&N"}}));
    // textContent goes down into b and takes the CDATA too: "one", "two" and "three". content() of
    // the element itself is empty.
    EXPECT_EQ(info.textContent(), "onetwothree");
    EXPECT_EQ(info.content(), "");
    std::vector<Node> parts = info.children();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].kind(), Node::Kind::Text);
    EXPECT_EQ(parts[2].kind(), Node::Kind::CData);
    EXPECT_EQ(parts[2].content(), "three");
    // A child that isn't found comes back as an empty node, equal to a default-built one.
    EXPECT_EQ(parts[1].child("nothing"), Node());

    Node x = root.child("p:x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x.attribute("p:k"), "v");
    EXPECT_EQ(x.next(), root.childElements()[2]);
    EXPECT_FALSE(x.next().next());
    // Calls on an empty node give empty results, so lookups can be chained without a test after
    // each step.
    EXPECT_FALSE(Node().firstChild());
    EXPECT_EQ(Node().name(), "");
}

TEST(Xml, Options)
{
    // Blank text between elements goes with noBlanks.
    const std::string doc = "<a>\n  <b>x</b>\n</a>";
    // The three children are the blank text, b and the blank text after it; noBlanks leaves b
    // alone.
    EXPECT_EQ(Document::Parse(doc)->root().children().size(), 3u);
    ParseOptions noBlanks;
    noBlanks.noBlanks = true;
    EXPECT_EQ(Document::Parse(doc, noBlanks)->root().children().size(), 1u);

    // A forced encoding wins over the declaration; ignoreEncoding takes the
    // bytes as UTF-8.
    const std::string latin = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe9</a>";
    // A lone 0xE9 followed by "<" is not valid UTF-8, so the declared encoding makes this document
    // fail. Read as Latin-1 it is one letter, C3 A9 in UTF-8.
    EXPECT_EQ(Document::Parse(latin), nullptr);
    ParseOptions forced;
    forced.encoding = "ISO-8859-1";
    ASSERT_NE(Document::Parse(latin, forced), nullptr);
    EXPECT_EQ(Document::Parse(latin, forced)->root().textContent(), "\xC3\xA9");
    ParseOptions ignore;
    ignore.ignoreEncoding = true;
    // Had the Latin-1 declaration been followed, the two bytes would have become two characters
    // and four bytes; getting the same two back shows that it was not.
    EXPECT_EQ(
        Document::Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", ignore)->root().textContent(),
        "\xC3\xA9");
    std::string error;
    forced.encoding = "NO-SUCH-ENCODING";
    // An unknown encoding fails the parse, even for plain ASCII, rather than falling back to
    // another.
    EXPECT_EQ(Document::Parse("<a/>", forced, &error), nullptr);
    EXPECT_NE(error.find("NO-SUCH-ENCODING"), std::string::npos);
}

TEST(Xml, EventsKeepCDataApartAndForwardIgnorableWhitespace)
{
    struct Counting : EventHandler {
        void startDocument() override { order += "S"; }
        void endDocument() override { order += "E"; }
        void characters(std::string_view t) override { text += t; }
        void cdata(std::string_view t) override { cdataText += t; }
        std::string order, text, cdataText;
    };
    const std::string doc = "<a>\n <b>x</b><![CDATA[ <y> ]]>\n</a>";
    Counting plain;
    ASSERT_TRUE(ParseEvents(doc, plain));
    EXPECT_EQ(plain.order, "SE");
    // The text before b, inside it and after the CDATA section is joined: "\n ", "x" and "\n". The
    // blanks within the CDATA section go to cdata alone.
    EXPECT_EQ(plain.text, "\n x\n");
    EXPECT_EQ(plain.cdataText, " <y> ");

    // With noBlanks the blank runs are ignorable: forwarded by default, or
    // taken by a handler that wants them.
    ParseOptions noBlanks;
    noBlanks.noBlanks = true;
    Counting forwarded;
    ASSERT_TRUE(ParseEvents(doc, forwarded, noBlanks));
    EXPECT_EQ(forwarded.text, "\n x\n");
    struct Dropping : Counting {
        void ignorableWhitespace(std::string_view t) override { dropped += t; }
        std::string dropped;
    } dropping;
    ASSERT_TRUE(ParseEvents(doc, dropping, noBlanks));
    EXPECT_EQ(dropping.text, "x");
    // The two blank runs, "\n " before b and "\n" after the CDATA section, arrive here, which
    // leaves only "x" for characters.
    EXPECT_EQ(dropping.dropped, "\n \n");
}

TEST(Xml, ParsesOnManyThreadsKeepTheirOwnErrors)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread runs; wrong can be a
        // reference because the threads are joined before it goes out of scope.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = "e" + std::to_string(t) + "x" + std::to_string(i);
                std::string error;
                // The name is unique to the thread and the round, so a message from another
                // thread's parse would not match. The quotes matter as well: without them e1x1
                // would be found in e1x10.
                if (Document::Parse("<a>&" + name + ";</a>", {}, &error) != nullptr ||
                    error.find("'" + name + "'") == std::string::npos) {
                    ++wrong;
                }
                // A good document right after a failed one on the same thread shows that the
                // earlier error doesn't linger.
                if (!Document::Parse("<ok>" + name + "</ok>")) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Xml, EscapeReplacesTheFiveEntities)
{
    struct Case {
        std::string in, out;
    };
    // Escape doesn't recognise text that is escaped already: the "&" of "&amp;" is replaced again.
    // Bytes outside ASCII and line breaks pass unchanged.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"&amp;", "&amp;amp;"},
        {"caf\xC3\xA9\n", "caf\xC3\xA9\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Escape(c.in), c.out);
    // What we escape reads back as it was, in text and in attributes.
    const std::string text = "<&>\"' mixed & more";
    // The attribute stands in double quotes, so the quote inside the text would end it early if
    // Escape left it alone.
    std::unique_ptr<Document> d = Document::Parse("<a v=\"" + Escape(text) + "\">" + Escape(text) + "</a>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->root().textContent(), text);
    EXPECT_EQ(d->root().attribute("v"), text);
}

} // namespace
