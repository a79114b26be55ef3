// The property-list value tree: one table of files that Python's plistlib
// writes (XML and binary) and reads back after we have read and rewritten
// them; what we build ourselves read by plistlib; strict and bounded readers.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/plist/PList.h"
#include "testbed/support/VFTestTools.h"

using namespace vf::plist;

namespace {

// The table's values, written by plistlib as <name>.xml and <name>.bin
// (keys in insertion order). "check" reads each <file>.ours and compares it,
// order and types included, with what plistlib itself reads from <file>.
const char* kTableScript = R"(
import plistlib, sys, datetime
deep = []
for i in range(60):
    deep = [deep, i]
cases = {
    'nested': {'b': [1, {'c': [True, False, 2.5]}, 'x'], 'a': {'z': b'\x00\xff', 'y': ''}},
    'array_root': [1, 'two', [3.0], {}, []],
    'string_root': 'just text <&>',
    'integer_root': 2**64 - 1,
    'dates': {'epoch': datetime.datetime(1970, 1, 1), 'y2k': datetime.datetime(2000, 1, 1, 12, 30, 45),
              'old': datetime.datetime(1601, 3, 1, 0, 0, 1), 'far': datetime.datetime(2200, 6, 1),
              'before1970': datetime.datetime(1969, 12, 31, 23, 59, 59)},
    'integers': {'max_signed': 2**63 - 1, 'min': -2**63, 'above': 2**63, 'max_unsigned': 2**64 - 1, 'neg': -1,
                 'byte': 200, 'u16': 65535, 'u32': 2**32 - 1, 'zero': 0},
    'reals': {'tenth': 0.1, 'big': 1e300, 'tiny': 5e-324, 'neg': -2.5, 'whole': 3.0, 'inf': float('inf'),
              'ninf': float('-inf'), 'negzero': -0.0},
    'text': {'unicode': 'caf\u00e9 \u20ac \U0001F600', 'cr': 'a\rb\r\nc', 'blanks': ' \t lead and trail \n',
             'markup': '<a> & "q" \'s\' ]]>', 'empty': ''},
    'data': {'empty': b'', 'one': b'\x01', 'two': b'\x01\x02', 'long': bytes(range(256)) * 3},
    'ordered': {'zeta': 1, 'alpha': 2, 'mid': 3, 'Alpha': 4},
    'shared': {'a': 'same', 'b': 'same', 'c': ['same', 'same'], 'd': 7, 'e': 7},
    'deep': deep,
}
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and a == 0:
        return str(a) == str(b)
    return a == b
folder = sys.argv[2]
for name, value in cases.items():
    for ext, fmt in (('xml', plistlib.FMT_XML), ('bin', plistlib.FMT_BINARY)):
        path = '%s/%s.%s' % (folder, name, ext)
        if sys.argv[1] == 'write':
            with open(path, 'wb') as f:
                plistlib.dump(value, f, fmt=fmt, sort_keys=False)
            continue
        expected = plistlib.load(open(path, 'rb'))
        try:
            with open(path + '.ours', 'rb') as f:
                got = plistlib.load(f)
            print(name, ext, 'OK' if same(expected, got) else 'DIFFERENT %r' % (got,))
        except Exception as e:
            print(name, ext, 'UNREADABLE', e)
)";

// Returns just the output, not the exit status. Because errors are merged into it, a failing
// script makes the text differ from what the caller expects. `args` starts with "-c" and the
// script; the rest become sys.argv[1] onward.
std::string Python(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    VFTest::RunOptions merged;
    merged.mergeErrors = true;
    return VFTest::Run(argv, merged).out;
}

const Value& At(const Value& v, std::string_view key)
{
    // An absent key yields this string instead of a null pointer, so a typed read on it returns
    // empty and the test fails cleanly. The returned reference otherwise points into `v` and holds
    // only while `v` is unchanged.
    static const Value missing = Value::String("<missing>");
    const Value* found = v.find(key);
    return found != nullptr ? *found : missing;
}

TEST(PListValue, PlistlibAndWeReadWhatTheOtherWrites)
{
    VFTest::TempDir temp{"vf-plist-table"};
    // In "write" mode the script prints nothing unless it fails, so any output stops the test with
    // the traceback shown.
    ASSERT_EQ(Python({"-c", kTableScript, "write", temp.path()}), "");

    // The names must match the keys of `cases` in the script, in the same order, because the
    // expected report is built in this order and compared as one text.
    std::vector<std::string> names = {"nested", "array_root", "string_root", "integer_root", "dates",  "integers",
                                      "reals",  "text",       "data",        "ordered",      "shared", "deep"};
    std::string expected;
    for (const std::string& name : names) {
        for (const char* ext : {"xml", "bin"}) {
            SCOPED_TRACE(name + "." + ext);
            const std::string path = temp.path() + "/" + name + "." + ext;
            Value v;
            int error = -1;
            ASSERT_EQ(Read(path, v, error), ReadStatus::Ok);
            EXPECT_EQ(error, 0);
            // The rewritten file is XML even when the source was binary, so the later check also
            // compares a binary original with its XML counterpart.
            ASSERT_TRUE(WriteXmlFile(path + ".ours", v, 0600, error)) << error;
            // One line per file in the form that the script prints: 12 names in two formats give
            // 24 lines.
            expected += name + " " + ext + " OK\n";

            // Our own view of a few of them.
            if (name == "integers") {
                // 2^64-1 fits only the unsigned read, so asInteger must be empty and not -1. This
                // check also proves that the key exists, which the comparison with nullopt alone
                // would not.
                EXPECT_EQ(At(v, "max_unsigned").asUnsigned(), std::numeric_limits<uint64_t>::max());
                EXPECT_TRUE(At(v, "max_unsigned").isUnsignedInteger());
                EXPECT_EQ(At(v, "max_unsigned").asInteger(), std::nullopt);
                // 2^63 is the first value past the signed range.
                EXPECT_EQ(At(v, "above").asUnsigned(), uint64_t(1) << 63);
                EXPECT_EQ(At(v, "min").asInteger(), std::numeric_limits<int64_t>::min());
                // A negative number has no unsigned reading; wrapping it round would give 2^63
                // here.
                EXPECT_EQ(At(v, "min").asUnsigned(), std::nullopt);
                EXPECT_EQ(At(v, "max_signed").asInteger(), std::numeric_limits<int64_t>::max());
                EXPECT_FALSE(At(v, "max_signed").isUnsignedInteger());
                EXPECT_EQ(At(v, "u32").asInteger(), 4294967295LL);
                EXPECT_EQ(At(v, "neg").asInteger(), -1);
            } else if (name == "dates") {
                // Midnight on 1 January 2000 is 946684800, and 12:30:45 adds 45045 seconds. A
                // binary file counts from 2001 instead, so it stores this date as a negative
                // number that the reader has to shift by 978307200.
                EXPECT_EQ(At(v, "y2k").asDate(), 946729845.0);
                // One second before the epoch must come back as a plain -1, not as an error value.
                EXPECT_EQ(At(v, "before1970").asDate(), -1.0);
                EXPECT_EQ(At(v, "epoch").asDate(), 0.0);
            } else if (name == "ordered") {
                std::vector<std::string> keys;
                for (const Value::Entry& e : v.entries()) keys.push_back(e.first);
                // Neither sorted nor folded by case: "alpha" and "Alpha" are two keys, each in its
                // own place.
                EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid", "Alpha"}));
            } else if (name == "array_root") {
                ASSERT_TRUE(v.isArray());
                ASSERT_EQ(v.items().size(), 5u);
                EXPECT_EQ(v.items()[1], Value::String("two"));
            } else if (name == "text" && std::string(ext) == "bin") {
                // Checked for the binary file only. Line ends in XML are normalised to line feeds,
                // so the carriage returns do not survive plistlib's XML file.
                EXPECT_EQ(*At(v, "cr").asString(), "a\rb\r\nc");
                EXPECT_EQ(*At(v, "unicode").asString(), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
            } else if (name == "data") {
                ASSERT_NE(At(v, "long").asData(), nullptr);
                // 256 byte values three times make 768, and index 255 is the last byte of the
                // first run.
                EXPECT_EQ(At(v, "long").asData()->size(), 768u);
                EXPECT_EQ(At(v, "long").asData()->at(255), 255);
            } else if (name == "reals") {
                // Exact comparison is intended: the shortest decimal form of a double reads back
                // to the same bits.
                EXPECT_EQ(At(v, "tenth").asReal(), 0.1);
                EXPECT_EQ(At(v, "inf").asReal(), HUGE_VAL);
                // 5e-324 is the smallest subnormal double. A reader that rounds it to zero or
                // takes underflow for an error fails here.
                EXPECT_EQ(At(v, "tiny").asReal(), 5e-324);
            }
        }
    }
    // Runs after all files are rewritten. The script's same() also compares types, key order and
    // the sign of zero, so 1 in place of True or 0.0 in place of -0.0 is reported as DIFFERENT.
    EXPECT_EQ(Python({"-c", kTableScript, "check", temp.path()}), expected);
}

TEST(PListValue, WhatWeBuildPlistlibReads)
{
    Value root;
    ASSERT_TRUE(root.set("unsigned", Value::Unsigned(18446744073709551615ULL)));
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
    // so it could not simply be negated.
    ASSERT_TRUE(root.set("signed", Value::Integer(-9223372036854775807LL - 1)));
    ASSERT_TRUE(root.set("small unsigned", Value::Unsigned(5)));
    // Dates go out in the XML form, whole seconds.
    ASSERT_TRUE(root.set("date", Value::Date(1234567890.75)));
    // The first second of year 1 and, below it, the last second of year 9999: both ends of the
    // range that can be written.
    ASSERT_TRUE(root.set("early", Value::Date(-62135596800.0)));
    ASSERT_TRUE(root.set("late", Value::Date(253402300799.0)));
    ASSERT_TRUE(root.set("cr", Value::String("a\r\nb\rc")));
    ASSERT_TRUE(root.set("reals", Value::Array({Value::Real(0.1), Value::Real(-1e-300), Value::Real(HUGE_VAL)})));
    // 100 bytes are 33 groups of three and one byte over, so the base64 text is 136 characters
    // long and ends in two padding signs.
    ASSERT_TRUE(root.set("data", Value::Data(std::vector<uint8_t>(100, 0xAB))));
    ASSERT_TRUE(root.set("empty", Value::Array()));
    ASSERT_TRUE(root.set("flag", Value::Boolean(false)));
    // "signed" was the second key added, and the printed output still has it second, now with -7.
    ASSERT_TRUE(root.set("signed", Value::Integer(-7))); // replaced in place
    VFTest::TempDir temp{"vf-plist-ours"};
    const std::string path = temp.file("ours.plist");
    int error = -1;
    ASSERT_TRUE(WriteXmlFile(path, root, 0644, error));
    std::string abBytes;
    // Adds the four characters \xab each time, the way Python prints this byte, not the byte
    // itself.
    for (int i = 0; i < 100; ++i) abBytes += "\\xab";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Prints the items unsorted, so the expected text also fixes the order of the keys in the
    // file. The date shows second 30: the .75 is dropped, not rounded up.
    EXPECT_EQ(Python({"-c",
                      "import plistlib, sys\nfor k, v in plistlib.load(open(sys.argv[1], 'rb')).items(): "
                      "print(repr(k), repr(v))",
                      path}),
              "'unsigned' 18446744073709551615\n"
              "'signed' -7\n"
              "'small unsigned' 5\n"
              "'date' datetime.datetime(2009, 2, 13, 23, 31, 30)\n"
              "'early' datetime.datetime(1, 1, 1, 0, 0)\n"
              "'late' datetime.datetime(9999, 12, 31, 23, 59, 59)\n"
              "'cr' 'a\\r\\nb\\rc'\n"
              "'reals' [0.1, -1e-300, inf]\n"
              "'data' b'" +
                  abBytes +
                  "'\n"
                  "'empty' []\n"
                  "'flag' False\n");

    // And we read our own file back to the same tree, whole seconds aside.
    Value back;
    ASSERT_EQ(Read(path, back, error), ReadStatus::Ok);
    EXPECT_EQ(At(back, "date").asDate(), 1234567890.0);
    // The fraction was lost in the file, so the original is set to the whole second before the
    // trees are compared. The value made by Unsigned(5) may come back as a signed 5, and the two
    // count as equal.
    ASSERT_TRUE(root.set("date", Value::Date(1234567890.0)));
    EXPECT_EQ(back, root);
}

TEST(PListValue, TextOrDatesThatCannotBeWrittenAreRefusedAnywhere)
{
    Value root;
    // Array() and DictionaryOf() do not check text, which is how the bad string and the bad key
    // get into a tree. Both sit below the root, so the check must walk the whole value and look at
    // keys as well as strings. NaN is no point in time, and the last two dates lie one second
    // outside the writable range.
    const Value bad[] = {
        Value::String("bell\x07"),
        Value::String("\xC3"),
        Value::Array({Value::String("ok"), Value::String("nul" + std::string(1, '\0'))}),
        Value::DictionaryOf({{"fine", Value::Dictionary()}, {"k\x01", Value::Integer(1)}}),
        Value::Date(std::nan("")),
        Value::Date(253402300800.0), // year 10000
        Value::Date(-62135596801.0), // year 0
    };
    // The same values go through set(), append() and ToXml(), so the three must agree on what can
    // be written.
    for (const Value& v : bad) {
        EXPECT_FALSE(root.set("k", v));
        Value array = Value::Array();
        EXPECT_FALSE(array.append(v));
        EXPECT_TRUE(array.items().empty());
        // An empty string is how ToXml() reports failure; a valid value gives at least the XML
        // frame.
        EXPECT_EQ(ToXml(v), "");
    }
    EXPECT_FALSE(root.set("bad\x02key", Value::Integer(1)));
    // Covers the eight refused calls on `root`: seven from the loop and the one with the bad key.
    EXPECT_TRUE(root.entries().empty());
    // Here the value is fine and the container is wrong: set() works on dictionaries only, and
    // append() on arrays only.
    EXPECT_FALSE(Value::Array().set("k", Value::Integer(1)));
    EXPECT_FALSE(root.append(Value::Integer(1)));

    // A tree made without the setters is refused whole by the writer, and the
    // old file stays.
    VFTest::TempDir temp{"vf-plist-refused"};
    const std::string path = temp.file("f.plist");
    ASSERT_TRUE(VFTest::WriteFile(path, "old"));
    int error = 0;
    // The tree is built without append(), so the writer is the first to see the escape character.
    // It has to refuse before it replaces anything, which the old content below confirms.
    EXPECT_FALSE(WriteXmlFile(path, Value::Array({Value::String("\x1B")}), 0600, error));
    EXPECT_EQ(error, EILSEQ);
    EXPECT_EQ(VFTest::ReadText(path), "old");
}

TEST(PListValue, CopiesAreIndependentAndAccessIsTyped)
{
    Value a;
    ASSERT_TRUE(a.set("list", Value::Array({Value::Integer(1)})));
    Value b = a;
    // The copy may share its storage with `a` until one of them changes. Changing a nested list
    // through find() must unshare both the dictionary and the list inside it, or the 2 would also
    // appear in `a`.
    ASSERT_TRUE(b.find("list")->append(Value::Integer(2)));
    ASSERT_TRUE(b.set("more", Value::Boolean(true)));
    EXPECT_EQ(a.find("list")->items().size(), 1u);
    EXPECT_EQ(a.find("more"), nullptr);
    EXPECT_EQ(b.find("list")->items().size(), 2u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.erase("more"));
    // The second call finds no such key and reports that nothing was removed.
    EXPECT_FALSE(b.erase("more"));

    // Moving takes the storage and leaves a null pointer in `b`. The reads below must cope with
    // that, and set() must create new storage before it adds the entry.
    Value moved = std::move(b);
    EXPECT_TRUE(b.isDictionary()); // a moved-from value is an empty dictionary
    EXPECT_TRUE(b.entries().empty());
    EXPECT_TRUE(b.set("again", Value::Integer(1)));

    // Integers compare by number, whichever way they were made. The next pair has the same 64
    // bits, all ones, yet means -1 and 2^64-1 and so must differ.
    EXPECT_EQ(Value::Integer(5), Value::Unsigned(5));
    EXPECT_NE(Value::Integer(-1), Value::Unsigned(std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ(Value::Integer(-1).asUnsigned(), std::nullopt);
    EXPECT_EQ(Value::Unsigned(7).asInteger(), 7);
    EXPECT_EQ(Value::String("x").asInteger(), std::nullopt);
    // No conversion from a real, even a whole one; this differs from Dictionary::getInteger, which
    // accepts 3.0.
    EXPECT_EQ(Value::Real(1.0).asInteger(), std::nullopt);
    EXPECT_EQ(Value::Integer(1).asString(), nullptr);
    // A wrong type gives an empty list, so callers can loop over items() or entries() without
    // asking for the type first.
    EXPECT_TRUE(Value::String("x").items().empty());
    EXPECT_TRUE(Value::Array().entries().empty());
    // The key exists but holds an array, and findString() reports that the same way as an absent
    // key.
    EXPECT_EQ(a.findString("list"), nullptr);
    // The entries k=1, j=2, k=3 become k=3, j=2: the third one overwrites the first in its place.
    EXPECT_EQ(Value::DictionaryOf({{"k", Value::Integer(1)}, {"j", Value::Integer(2)}, {"k", Value::Integer(3)}}),
              Value::DictionaryOf({{"k", Value::Integer(3)}, {"j", Value::Integer(2)}}));
}

// A binary property list: the objects' bytes, the top object, the width of a
// reference.
std::string Bplist(const std::vector<std::string>& objects, uint64_t top, int refSize)
{
    // Layout: an 8-byte header, the objects, a table of 4-byte offsets and a 32-byte trailer. One
    // object of one byte gives offset 8, the table at 9 and 45 bytes in all. Neither `top` nor the
    // objects are checked, so that tests can build broken files.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& o : objects) {
        // Must come before the append, because an object's offset is the length of everything in
        // front of it.
        offsets.push_back(out.size());
        out += o;
    }
    const uint64_t table = out.size();
    for (uint64_t off : offsets) {
        // Big-endian, high byte first: offset 300 becomes 00 00 01 2C.
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(off >> (8 * i)));
    }
    // Six zero bytes, the width of an offset (4, matching the loop above) and the width of a
    // reference, followed by three 8-byte numbers whose order is fixed: object count, top object,
    // start of the table.
    std::string trailer(6, '\0');
    trailer.push_back(4);
    trailer.push_back(static_cast<char>(refSize));
    for (uint64_t v : {uint64_t(objects.size()), top, table}) {
        for (int i = 7; i >= 0; --i) trailer.push_back(static_cast<char>(v >> (8 * i)));
    }
    return out + trailer;
}

// An object index as a big-endian number, for example 00 01 for index 1 in two bytes. `refSize`
// must equal the one given to Bplist(), or the reader splits the references at the wrong places.
std::string Ref(uint64_t index, int refSize)
{
    std::string r;
    for (int i = refSize - 1; i >= 0; --i) r.push_back(static_cast<char>(index >> (8 * i)));
    return r;
}

// An array marker with its length.
std::string ArrayOf(size_t n)
{
    // Lengths up to 14 fit the low half of the marker, so 2 gives A2. A low half of 15 says that
    // the length follows as an integer, here always two bytes: 1000 gives AF 11 03 E8. `n` must
    // therefore stay below 65536.
    if (n < 15) return std::string(1, static_cast<char>(0xA0 | n));
    std::string m = "\xAF\x11";
    m.push_back(static_cast<char>(n >> 8));
    m.push_back(static_cast<char>(n));
    return m;
}

// A chain of `levels` arrays, each holding the next; the last is empty.
std::string NestedArrays(int levels)
{
    std::vector<std::string> objects;
    // Object i refers to object i + 1, so three levels become A1 00000001, A1 00000002 and A0. The
    // references are four bytes wide because 200000 objects are too many for two.
    for (int i = 0; i < levels - 1; ++i) objects.push_back(ArrayOf(1) + Ref(i + 1, 4));
    objects.push_back(ArrayOf(0));
    return Bplist(objects, 0, 4);
}

// The processor time this thread has used: a bound on work measured so holds on a
// loaded machine too.
std::chrono::nanoseconds ThreadTime()
{
    timespec ts{};
    // Counts the calling thread only, so the parser's work is measured as long as it runs on this
    // thread.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(PListValue, HostileBinaryInputIsBounded)
{
    // As deep as XML goes, and what we read we can write and read back.
    std::optional<Value> deepest = Parse(NestedArrays(256));
    ASSERT_TRUE(deepest);
    const std::string xml = ToXml(*deepest);
    ASSERT_FALSE(xml.empty());
    // The XML has the same 256 arrays inside a plist element, so that element does not count as a
    // level.
    EXPECT_EQ(Parse(xml), deepest);
    EXPECT_FALSE(Parse(NestedArrays(257)));
    // One more array around the deepest tree makes 257 levels. This tree is built in memory, so
    // the limit has to be kept by the writer as well as by the readers.
    EXPECT_EQ(ToXml(Value::Array({*deepest})), "");
    // The clock starts after the valid input, so the limit below covers the refused files only.
    const auto start = ThreadTime();
    // A reader that recursed to the end of this chain could run out of stack; it has to give up
    // once the depth limit is passed.
    EXPECT_FALSE(Parse(NestedArrays(200000)));

    // Each level holds the next one twice: 2^40 nodes from a few hundred bytes.
    std::vector<std::string> doubling;
    for (int i = 0; i < 40; ++i) doubling.push_back(ArrayOf(2) + Ref(i + 1, 1) + Ref(i + 1, 1));
    // A 64-character string as the leaf: marker 5F, then the length 0x40 as a one-byte integer.
    // The whole file is only 41 levels deep, so the depth limit does not catch it and the
    // expansion limit must.
    doubling.push_back("\x5F\x10\x40" + std::string(64, 'x'));
    EXPECT_FALSE(Parse(Bplist(doubling, 0, 1)));

    // An array inside itself.
    EXPECT_FALSE(Parse(Bplist({ArrayOf(1) + Ref(0, 1)}, 0, 1)));
    // Object 0 holds object 1, which holds object 0 again, so looking for direct self-reference
    // alone would miss this loop.
    EXPECT_FALSE(Parse(Bplist({ArrayOf(2) + Ref(1, 1) + Ref(0, 1), ArrayOf(1) + Ref(0, 1)}, 0, 1)));
    EXPECT_LT(ThreadTime() - start, std::chrono::seconds(5));

    // Many references to one string, as plistlib writes repeated values, are fine.
    std::string refs;
    for (int i = 0; i < 1000; ++i) refs += Ref(1, 2);
    // The marker 0x54 stands for an ASCII string of four characters. The array reads 1000 values
    // from two objects, so the limit on expansion must leave room for ordinary sharing.
    std::optional<Value> shared = Parse(Bplist({ArrayOf(1000) + refs, "\x54same"}, 0, 2));
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->items().size(), 1000u);
    EXPECT_EQ(shared->items()[999], Value::String("same"));

    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    // Most entries are a single malformed object. Null and sets are known to the format but have
    // no Value type. A1 05 points at object 5 in a file with one object, 4F 10 FF promises 255
    // bytes that are not there, and the dictionary D1 01 01 uses the integer as its key. The
    // 16-byte integer has its ninth byte from the end set to 1, which is 2^64.
    const Case cases[] = {
        {"true", Bplist({"\x09"}, 0, 1), true},
        {"null", Bplist({std::string(1, '\0')}, 0, 1), false},
        {"a set", Bplist({"\xC1\x01", "\x09"}, 0, 1), false},
        {"a reference past the objects", Bplist({"\xA1\x05"}, 0, 1), false},
        {"a length past the end", Bplist({"\x4F\x10\xFF"}, 0, 1), false},
        {"a top object past the table", Bplist({"\x09"}, 1, 1), false},
        {"a key that is no string", Bplist({"\xD1\x01\x01", "\x10\x01"}, 0, 1), false},
        {"a non-ASCII byte string", Bplist({"\x51\xE9"}, 0, 1), false},
        {"an unpaired surrogate", Bplist({std::string("\x61\xD8\x00", 3)}, 0, 1), false},
        {"a 128-bit integer beyond 64 bits",
         Bplist({"\x14" + std::string(7, '\0') + "\x01" + std::string(8, '\0')}, 0, 1), false},
        {"a UID", Bplist({"\x80\x07"}, 0, 1), true},
        {"another version", "bplist15" + Bplist({"\x09"}, 0, 1).substr(8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(c.bytes).has_value(), c.ok);
    }
    // 80 07 is a one-byte UID with the value 7. The table only shows that it is accepted; this
    // line checks what it becomes.
    EXPECT_EQ(*Parse(Bplist({"\x80\x07"}, 0, 1)), Value::DictionaryOf({{"CF$UID", Value::Integer(7)}}));
}

TEST(PListValue, EveryTruncationIsRefusedWithoutHarm)
{
    const std::string script = "import plistlib, sys\n"
                               "v = {'a': [1, 2**64 - 1, 'text \\u20ac', b'bytes', 1.5, True], 'b': {'c': {}}}\n"
                               "sys.stdout.buffer.write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY if sys.argv[1] == "
                               "'bin' else plistlib.FMT_XML))\n";
    for (const char* fmt : {"bin", "xml"}) {
        SCOPED_TRACE(fmt);
        const std::string whole = VFTest::Run({"/usr/bin/python3", "-c", script, fmt}).out;
        // Guards the loop below: a script that failed would leave little or no output, and there
        // would be next to nothing to cut.
        ASSERT_GT(whole.size(), 100u);
        ASSERT_TRUE(Parse(whole));
        // A binary file is found through its last 32 bytes, so losing even one byte breaks it. XML
        // ends in a closing tag and a line feed, and without that line feed it is still a whole
        // document, so the loop stops short of the end there.
        for (size_t n = 0; n < whole.size() - (std::string(fmt) == "xml" ? 10 : 0); ++n) {
            EXPECT_FALSE(Parse(whole.substr(0, n))) << n;
        }
    }
}

TEST(PListValue, XmlReaderIsStrict)
{
    // Wraps `body` as the content of the plist element, so each case below shows just the part
    // that matters.
    auto doc = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    std::string deep;
    // 257 levels, one past the limit; the accepted side, 256, is covered by the binary test, which
    // also reads its XML.
    for (int i = 0; i < 257; ++i) deep += "<array>";
    for (int i = 0; i < 257; ++i) deep += "</array>";
    // Accepted forms come first, then the refused ones. The numeric limits are missed by exactly
    // one: 18446744073709551616 is 2^64 and -9223372036854775809 is -2^63-1. "AAE" is three
    // characters where base64 needs four. The entity is properly declared and still refused, so
    // nothing gets expanded.
    const Case cases[] = {
        {"a plain dictionary", doc("<dict><key>a</key><integer>1</integer></dict>"), true},
        {"a root without plist", "<dict><key>a</key><string>x</string></dict>", true},
        {"hexadecimal, signs and blanks",
         doc("<array><integer> 0x1F </integer><integer>+5</integer><integer>-0</integer></array>"), true},
        {"base64 with blanks in it", doc("<data>\n\tAAEC\n\tAw==\n</data>"), true},
        {"a partial date", doc("<date>2020-05Z</date>"), true},
        {"reals in every form",
         doc("<array><real>1e3</real><real>-inf</real><real>+infinity</real><real>nan</real><real>.5</real></array>"),
         true},
        {"a comment in a string", doc("<string>a<!-- no -->b</string>"), true},
        {"bad base64", doc("<data>!!!!</data>"), false},
        {"base64 without its padding", doc("<data>AAE</data>"), false},
        {"text after the padding", doc("<data>AA==AA==</data>"), false},
        {"an integer that is no number", doc("<integer>abc</integer>"), false},
        {"an integer beyond 64 bits", doc("<integer>18446744073709551616</integer>"), false},
        {"below -2^63", doc("<integer>-9223372036854775809</integer>"), false},
        {"an empty integer", doc("<integer/>"), false},
        {"a real with two points", doc("<real>1.2.3</real>"), false},
        {"a thirteenth month", doc("<date>2020-13-01T00:00:00Z</date>"), false},
        {"29 February of a common year", doc("<date>2019-02-29T00:00:00Z</date>"), false},
        {"a date without its Z", doc("<date>2020-01-01T00:00:00</date>"), false},
        {"a key without a value", doc("<dict><key>a</key></dict>"), false},
        {"a value without a key", doc("<dict><string>x</string></dict>"), false},
        {"an unknown element", doc("<uid>1</uid>"), false},
        {"text in a dictionary", doc("<dict>stray<key>a</key><true/></dict>"), false},
        {"an element in a string", doc("<string>a<b/>c</string>"), false},
        {"text in a boolean", doc("<true>yes</true>"), false},
        {"two values", doc("<true/><false/>"), false},
        {"no value", doc(""), false},
        {"a defined entity", "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>", false},
        {"nesting beyond 256 levels", doc(deep), false},
        {"not XML", "{\"json\": true}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(c.bytes).has_value(), c.ok);
    }
    // The table checks only whether a document is accepted, so some of its bodies are parsed again
    // here for their values: 0x1F is 31, the plus sign is dropped and -0 is an ordinary 0.
    std::optional<Value> numbers =
        Parse(doc("<array><integer> 0x1F </integer><integer>+5</integer><integer>-0</integer></array>"));
    ASSERT_TRUE(numbers);
    EXPECT_EQ(*numbers, Value::Array({Value::Integer(31), Value::Integer(5), Value::Integer(0)}));
    // The parts left out take their lowest value, so "2020-05Z" is midnight on 1 May 2020.
    EXPECT_EQ(*Parse(doc("<date>2020-05Z</date>")), Value::Date(1588291200.0));
    // The blanks are skipped: AAEC gives the bytes 0, 1, 2 and Aw== gives the single byte 3.
    EXPECT_EQ(*Parse(doc("<data>\n\tAAEC\n\tAw==\n</data>")), Value::Data({0, 1, 2, 3}));
    // A key given twice keeps its first place and its last value.
    EXPECT_EQ(
        *Parse(doc("<dict><key>k</key><integer>1</integer><key>j</key><true/><key>k</key><integer>2</integer></dict>")),
        Value::DictionaryOf({{"k", Value::Integer(2)}, {"j", Value::Boolean(true)}}));
}

TEST(PListValue, TheDictionaryViewShowsTheTree)
{
    VFTest::TempDir temp{"vf-plist-view"};
    const std::string path = temp.file("v.plist");
    // Each of the three values is something the view has no setter for: an integer above the
    // signed range, a nested dictionary and a date.
    ASSERT_EQ(Python({"-c",
                      "import plistlib, sys\nplistlib.dump({'big': 2**64 - 1, 'sub': {'x': [1]}, 'when': "
                      "__import__('datetime').datetime(2001, 1, 1)}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                      path}),
              "");
    Dictionary d;
    int error = 0;
    ASSERT_EQ(ReadDictionary(path, d, error), ReadStatus::Ok);
    int64_t n = 0;
    bool exact = false;
    ASSERT_TRUE(d.getInteger("big", n, exact)); // the 64-bit pattern
    // All 64 bits of 2^64-1 are set, which reads as -1 in a signed integer, and `exact` stays
    // true. A caller that must tell it from a real -1 has to ask value() for the unsigned number.
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(exact);
    EXPECT_EQ(d.type("sub"), ValueType::Dictionary);
    EXPECT_EQ(d.type("when"), ValueType::Date);
    EXPECT_EQ(d.value().find("sub")->find("x")->items().size(), 1u);
    // Midnight on 1 January 2001 is the zero point of binary dates, so the file stores 0 and the
    // whole result comes from the shift to 1970.
    EXPECT_EQ(d.value().find("when")->asDate(), 978307200.0);

    // An array cannot be shown as a dictionary, so the view starts with an empty one and is still
    // valid.
    Dictionary fromTree(Value::Array());
    EXPECT_TRUE(fromTree.valid());
    EXPECT_EQ(fromTree.size(), 0u);
    Dictionary moved = std::move(fromTree);
    // The move took the tree and left a null pointer behind, which is the one state in which
    // valid() is false. The calls below must report failure without following that pointer: the
    // setter and the writer return false, and toXml() returns an empty string.
    EXPECT_FALSE(fromTree.valid());
    EXPECT_FALSE(fromTree.setString("k", "v"));
    EXPECT_EQ(fromTree.toXml(), "");
    EXPECT_FALSE(WriteXmlFile(temp.file("x.plist"), fromTree, 0600, error));
}

} // namespace
