// OIDs, values, variable-binding lists and PDUs without an agent; the library's counted
// start and stop; the translation tables.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <functional>
#include <map>

#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Builds an OID of n consecutive parts: Sequence(3, 500) is 500.501.502. Since neighbouring parts
// differ, a lost or shifted part shows up in a comparison.
SSNMPOid Sequence(unsigned n, unsigned first = 1)
{
    SSNMPOid oid(n);
    for (unsigned i = 0; i < n; ++i) oid[i] = first + i;
    return oid;
}

// Runs before any other test of this program touches the library.
TEST(Library, ParsingAnOidBringsTheLibraryUpAndStartStopAreCounted)
{
    // Holds only while nothing has used the library yet, the test environment's setup included. A
    // test placed before this one would break it.
    EXPECT_FALSE(SNMPSDK2::Inner::g_netsnmp_initialized);
    SSNMPOid oid;
    ASSERT_TRUE(SSNMPOid::FromString(TVFString<char>("1.3.6.1.2.1.1.1.0"), oid));
    EXPECT_EQ(9u, oid.length());
    EXPECT_TRUE(SNMPSDK2::Inner::g_netsnmp_initialized);

    // The count goes 1, 2, then back to 1 with the library still up, then to 0 and down. The start
    // caused by parsing is not counted, otherwise the second stop would leave it running.
    EXPECT_TRUE(SSNMPInitializer::Initialize());
    EXPECT_TRUE(SSNMPInitializer::Initialize());
    SSNMPInitializer::Deinitialize();
    EXPECT_TRUE(SNMPSDK2::Inner::g_netsnmp_initialized);
    SSNMPInitializer::Deinitialize();
    EXPECT_FALSE(SNMPSDK2::Inner::g_netsnmp_initialized);
    SSNMPInitializer::Deinitialize(); // without a matching start: nothing
    // The surplus stop must not push the counter below zero, or the next start would not be
    // balanced by its own stop.
    EXPECT_EQ(0, *SSNMP::DoGetCounter());

    // It comes up again on the next use, and the quick-print style is set again.
    SSNMPPDU pdu(SSNMPPDU::TypeGet);
    pdu.addOid(Oid("1.3.6.1.2.1.1.3.0"), SSNMPValue::FromTimeTicks(12345));
    EXPECT_TRUE(SNMPSDK2::Inner::g_netsnmp_initialized);
    // 12345 hundredths of a second are 123.45 seconds: 0 days, 0 hours, 2 minutes and 3.45
    // seconds. Without quick-print the library would put the type and the raw number in front.
    EXPECT_EQ("0:0:02:03.45", Str(pdu.getVarBindList().begin().toDisplayString()));

    // The restarted library reads no configuration and keeps no state on disk.
    SNMPSDK2::Inner::SNetSNMPLock lock;
    // These are process-wide settings of net-snmp, read under the lock. They have to be set on
    // each start, since a shutdown does not keep them for the next one.
    for (int flag :
         {NETSNMP_DS_LIB_DONT_READ_CONFIGS, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, NETSNMP_DS_LIB_DONT_PERSIST_STATE,
          NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, NETSNMP_DS_LIB_QUICK_PRINT}) {
        EXPECT_EQ(1, netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, flag)) << flag;
    }
}

// The library writes nothing of its own to standard error (nor anywhere else), also after
// it has been shut down and started again.
TEST(Library, StaysSilent)
{
    // Redirects file descriptor 2 and not just the stream, so output that bypasses stdio is caught
    // as well. The result is whatever the action wrote.
    auto stderrOf = [](const std::function<void()>& action) {
        // Text still buffered from earlier must go to the real standard error, or it would be
        // counted as the action's output.
        fflush(stderr);
        const VFTest::TempDir dir("vf-snmp-stderr");
        const int capture = open(dir.file("stderr").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(capture, 0);
        const int saved = dup(2);
        dup2(capture, 2);
        action();
        // Flushed while descriptor 2 still points to the file; after the switch back, buffered
        // text would end up on the terminal and be missed.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(capture);
        // The text is read before dir goes out of scope and its directory with it.
        return VFTest::ReadText(dir.file("stderr"));
    };
    // Logs through net-snmp's own function at a high and a low level. Taking the lock also brings
    // the library up if it is down, which the last check of this test relies on.
    auto libraryLogs = [] {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        snmp_log(LOG_ERR, "library message at error level\n");
        snmp_log(LOG_DEBUG, "library message at debug level\n");
    };
    EXPECT_EQ("", stderrOf(libraryLogs));
    // A counted start and its stop bring the library down whatever state the first part left it
    // in, so the second capture includes a fresh start.
    EXPECT_TRUE(SSNMPInitializer::Initialize());
    SSNMPInitializer::Deinitialize();
    EXPECT_FALSE(SNMPSDK2::Inner::g_netsnmp_initialized);
    EXPECT_EQ("", stderrOf(libraryLogs));
    EXPECT_TRUE(SNMPSDK2::Inner::g_netsnmp_initialized);
}

TEST(Library, TranslationTables)
{
    using SNMPSDK2::Inner::TranslateSNMPError;
    // Every code the library has (and a few beyond): the listed ones, everything else UNKNOWN.
    const std::map<int, SSNMPRes::E> listed = {
        {0, SSNMPRes::SUCCESS},          {-3, SSNMPRes::ADDRESS_ERROR},   {-5, SSNMPRes::BAD_PDU},
        {-7, SSNMPRes::BAD_PDU},         {-8, SSNMPRes::BAD_PDU},         {-9, SSNMPRes::BAD_PDU},
        {-10, SSNMPRes::BAD_PDU},        {-11, SSNMPRes::BAD_PDU},        {-60, SSNMPRes::BAD_PDU},
        {-12, SSNMPRes::IO_ERROR},       {-13, SSNMPRes::PROTOCOL_ERROR}, {-29, SSNMPRes::PROTOCOL_ERROR},
        {-47, SSNMPRes::PROTOCOL_ERROR}, {-64, SSNMPRes::PROTOCOL_ERROR}, {-24, SSNMPRes::TIMEOUT},
        {-30, SSNMPRes::SECURITY_ERROR}, {-31, SSNMPRes::SECURITY_ERROR}, {-32, SSNMPRes::SECURITY_ERROR},
        {-33, SSNMPRes::SECURITY_ERROR}, {-34, SSNMPRes::SECURITY_ERROR}, {-35, SSNMPRes::SECURITY_ERROR},
        {-36, SSNMPRes::SECURITY_ERROR}, {-37, SSNMPRes::SECURITY_ERROR}, {-39, SSNMPRes::SECURITY_ERROR},
        {-41, SSNMPRes::SECURITY_ERROR}, {-42, SSNMPRes::SECURITY_ERROR}, {-43, SSNMPRes::SECURITY_ERROR},
        {-44, SSNMPRes::SECURITY_ERROR}, {-45, SSNMPRes::SECURITY_ERROR}, {-46, SSNMPRes::SECURITY_ERROR},
        {-48, SSNMPRes::SECURITY_ERROR}, {-49, SSNMPRes::SECURITY_ERROR}, {-50, SSNMPRes::SECURITY_ERROR},
        {-63, SSNMPRes::SECURITY_ERROR}};
    // Runs through 81 codes, so gaps are tested too: -38 and -40 lie among the security errors but
    // are not listed, and must give UNKNOWN. A code newly mapped in the library wrapper has to be
    // added to the table.
    for (int code = -75; code <= 5; ++code) {
        const auto it = listed.find(code);
        EXPECT_EQ(it != listed.end() ? it->second : SSNMPRes::UNKNOWN, TranslateSNMPError(code)) << code;
    }

    EXPECT_STREQ("SUCCESS", SSNMPRes::ToString(0));
    // 8 is the last number with a name; 9 and -1 lie just outside and must give a fixed text
    // instead of reading past the names.
    EXPECT_STREQ("SECURITY_ERROR", SSNMPRes::ToString(8));
    EXPECT_STREQ("UNDEFINED", SSNMPRes::ToString(9));
    EXPECT_STREQ("UNDEFINED", SSNMPRes::ToString(-1));

    using SNMPSDK2::Inner::TranslatePDUErrorStatus;
    // Protocol codes move up by one, 1 to 2 and 18 to 19, because 1 is kept for unknown codes such
    // as 19 and -2. Both 0 and -1, net-snmp's default for a status not set, count as no error.
    EXPECT_EQ(0, TranslatePDUErrorStatus(0));
    EXPECT_EQ(0, TranslatePDUErrorStatus(-1));
    EXPECT_EQ(2, TranslatePDUErrorStatus(1));
    EXPECT_EQ(19, TranslatePDUErrorStatus(18));
    EXPECT_EQ(1, TranslatePDUErrorStatus(19));
    EXPECT_EQ(1, TranslatePDUErrorStatus(-2));

    using SNMPSDK2::Inner::TranslateSecurityLevel;
    // The three levels 0 to 2 become net-snmp's 1 to 3. Anything beyond gives 0, which is none of
    // its levels.
    EXPECT_EQ(1, TranslateSecurityLevel(0));
    EXPECT_EQ(2, TranslateSecurityLevel(1));
    EXPECT_EQ(3, TranslateSecurityLevel(2));
    EXPECT_EQ(0, TranslateSecurityLevel(3));
}

TEST(Library, GlobalIPv6AddressOfAnInterface)
{
    // Builds an interface entry from an address text and an index; the other fields keep their
    // defaults.
    auto entry = [](const char* text, unsigned index) {
        NetSDK::SNetInterface e;
        EXPECT_TRUE(SIPAddress::FromString(TVFString<char>(text), e.address)) << text;
        e.index = index;
        return e;
    };
    // Index 2 has a link-local address first and its global one last, with another interface's
    // global address between them. Taking the first match by index alone, or the first global
    // address alone, would give the wrong result.
    const std::vector<NetSDK::SNetInterface> interfaces = {entry("10.0.0.1", 0), entry("fe80::1", 2),
                                                           entry("2001:db8::5", 3), entry("2001:db8::7", 2)};
    // Starts as an IPv4 address, so the call has to change the family as well as the address.
    SIPAddress out(SNet::IPv4);
    ASSERT_TRUE(SNMPSDK2::Inner::GetGlobalIPv6Address(interfaces, 2, out));
    EXPECT_EQ("2001:db8::7", Str(out.toString(true)));
    // No interface has index 9. The call must report that and leave the caller's address as it
    // was.
    SIPAddress untouched = SIPAddress::Loopback(SNet::IPv4);
    EXPECT_FALSE(SNMPSDK2::Inner::GetGlobalIPv6Address(interfaces, 9, untouched));
    EXPECT_TRUE(untouched == SIPAddress::Loopback(SNet::IPv4));
}

TEST(Oid, StorageInlineAndOnTheHeap)
{
    // 128 parts are the most that fit in the object itself; 129 is the first length that needs the
    // heap.
    SSNMPOid inlineOid = Sequence(128);
    EXPECT_EQ(inlineOid.raw(), &inlineOid[0]);
    SSNMPOid heap = Sequence(129);
    SSNMPOid appended = inlineOid;
    // Grows from 128 to 131 parts, so the existing parts have to move to the heap before the new
    // ones follow. Checking both the start and the end covers the two steps.
    appended += Sequence(3, 500);
    ASSERT_EQ(131u, appended.length());
    EXPECT_TRUE(appended.startsWith(inlineOid));
    EXPECT_TRUE(appended.endsWith(Sequence(3, 500)));
    SSNMPOid copy(heap);
    EXPECT_TRUE(copy == heap);
    copy = inlineOid; // back inline from the heap
    EXPECT_TRUE(copy == inlineOid);
    // Assigning an object to itself must not release or clear the storage it is about to read.
    copy = copy;
    EXPECT_EQ(128u, copy.length());
    SSNMPOid self = Sequence(100);
    // 100 parts become 200, so storage changes while the source is the object itself. Freeing the
    // old parts or updating the length too early would spoil what is still to be copied.
    self += self; // appending itself
    EXPECT_TRUE(self == Sequence(100) + Sequence(100));
    // After a reset the length is 0, also for an OID that had its parts on the heap.
    heap.reset();
    EXPECT_EQ(0u, heap.length());
}

TEST(Oid, OrderSuffixesAndText)
{
    // The first differing part decides, and if there is none the shorter OID comes first. This is
    // the order in which GetNext walks a table.
    EXPECT_TRUE(Oid("1.3.6.1") < Oid("1.3.6.1.2"));
    EXPECT_TRUE(Oid("1.3.6.2") > Oid("1.3.6.1.2.1"));
    // The largest part would be -1 as a signed number and sort first, so parts have to be compared
    // as unsigned.
    EXPECT_TRUE(Oid("1.3.6.4294967295") > Oid("1.3.6.1"));
    EXPECT_TRUE(Oid("1.3.6.1") <= Oid("1.3.6.1"));
    // The empty OID is both a prefix and a suffix of any OID, itself included.
    EXPECT_TRUE(SSNMPOid().startsWith(SSNMPOid()));
    EXPECT_TRUE(Oid("1.3.6.1").endsWith(SSNMPOid()));

    const SSNMPOid five = Oid("1.3.6.1.2");
    // The arguments are a zero-based start and a count. A start at the end gives an empty OID,
    // start 2 leaves 6.1.2, a count of 100 is cut to the three parts left, and a count of 0 means
    // none, not the rest.
    EXPECT_EQ(0u, SSNMPOid(five, 5).length());
    EXPECT_EQ("6.1.2", Str(SSNMPOid(five, 2).toString()));
    EXPECT_EQ(3u, SSNMPOid(five, 2, 100).length());
    EXPECT_EQ(0u, SSNMPOid(five, 1, 0).length());

    EXPECT_EQ("1.3.6.4294967295", Str(Oid("1.3.6.4294967295").toString()));
    EXPECT_EQ("", Str(SSNMPOid().toString()));
    // The well-known OIDs are table or column roots without an instance, so a caller has to append
    // one or use GetNext.
    EXPECT_EQ("1.3.6.1.2.1.43", Str(g_printer_oid.toString()));
    EXPECT_EQ("1.3.6.1.4.1.236.11.5.1.1.1.4", Str(g_serial_number_oids[0].toString()));
    EXPECT_EQ("1.3.6.1.4.1.2699.1.2.1.2.1.1.3", Str(g_device_id_oids[2].toString()));
    EXPECT_EQ("1.3.6.1.2.1.2.2.1.6", Str(g_mac_address_oid.toString()));
}

TEST(Oid, QuotedPartsGiveTheirCharacters)
{
    SSNMPOid oid;
    // Double quotes put the length first: "ab" gives 2, then 97 and 98. Single quotes give the
    // characters alone, and a double quote between them is an ordinary character, 34.
    ASSERT_TRUE(SSNMPOid::FromString(TVFString<char>("1.3.\"ab\""), oid));
    EXPECT_EQ("1.3.2.97.98", Str(oid.toString()));
    ASSERT_TRUE(SSNMPOid::FromString(TVFString<char>("1.3.'a\"b'.7"), oid));
    EXPECT_EQ("1.3.97.34.98.7", Str(oid.toString()));
}

TEST(Oid, RefusesWhatDoesNotFitAndLeavesTheTargetAlone)
{
    const SSNMPOid original = Oid("1.2.3");
    // A quoted part that is never closed, also after a closed one.
    for (const char* text :
         {"1.3.6.1.4294967296", "1.3..x", "not an oid", "1.3.'ab", "1.3.\"ab", "0.3.'4..kkkk", "1.'a\"b'.\"c"}) {
        // A fresh copy for each text, so a target spoiled by one failure cannot hide or cause
        // another. 4294967296 is one more than a 32-bit part can hold.
        SSNMPOid target = original;
        EXPECT_FALSE(SSNMPOid::FromString(TVFString<char>(text), target)) << text;
        EXPECT_TRUE(target == original) << text;
    }
    // The last part is 2 to the power of 32. Cut to 32 bits it would become 0 and name a different
    // object, so the call has to refuse it.
    const unsigned long wide[] = {1, 3, 0x100000000ul};
    SSNMPOid target = original;
    EXPECT_FALSE(SSNMPOid::FromRaw(wide, 3, target));
    EXPECT_TRUE(target == original);
    // The width of the source type does not matter, only the value: 0xFFFFFFFF is the largest part
    // that fits.
    const unsigned long long fits[] = {1, 3, 0xFFFFFFFFull};
    ASSERT_TRUE(SSNMPOid::FromRaw(fits, 3, target));
    EXPECT_EQ("1.3.4294967295", Str(target.toString()));
}

TEST(Value, ConversionsAndTexts)
{
    // A value without content still answers each conversion, with 0 or an empty text, so callers
    // that need to tell it from a real zero must check the type.
    SSNMPValue none;
    EXPECT_EQ(SSNMPValue::TypeNull, none.getType());
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(0, none.toInt32());
    EXPECT_EQ("", Str(none.toDisplayString()));

    // 4294967298 is 1 times 2 to the power of 32 plus 2. It is shown as high and low half, and a
    // conversion to 32 bits keeps the low half.
    const SSNMPValue big = SSNMPValue::FromCounter64(4294967298ull);
    EXPECT_EQ("1:2", Str(big.toDisplayString()));
    EXPECT_EQ(2, big.toInt32());
    // Widening depends on the type: a signed -1 stays -1, while the same bits in an unsigned value
    // become 4294967295.
    EXPECT_EQ(-1, SSNMPValue::FromInt32(-1).toInt64());
    EXPECT_EQ(4294967295ll, SSNMPValue::FromUInt32(4294967295u).toInt64());
    // The number is in host order with the first octet highest: C0, A8, 01, 14 are 192, 168, 1,
    // 20.
    EXPECT_EQ("192.168.1.20", Str(SSNMPValue::FromIPv4Address(0xC0A80114u).toDisplayString()));
    EXPECT_EQ(0xC0A80114u, SSNMPValue::FromIPv4Address(SIPAddress(0xC0A80114u)).toUInt32());
    // An IPv6 address does not fit this type and gives 0.
    EXPECT_EQ(0u, SSNMPValue::FromIPv4Address(SIPAddress::Loopback(SNet::IPv6)).toUInt32());

    const char bytes[] = {'a', 'b', 0, 'c'};
    const SSNMPValue text = SSNMPValue::FromOctetString(bytes, 4);
    // The text form ends at the zero byte, while the byte range keeps all four octets. Binary data
    // must therefore be read through toByteRange.
    EXPECT_EQ("ab", Str(text.toString()));
    const unsigned char* data = nullptr;
    unsigned length = 0;
    text.toByteRange(data, length);
    EXPECT_EQ(4u, length);
    // Numbers without a name, negative ones included, must give the fixed text.
    for (int number : {14, 99, -1}) {
        EXPECT_STREQ("Undefined", SSNMPValue::TypeToString(static_cast<SSNMPValue::Type>(number)));
    }
    EXPECT_STREQ("TypeTimeTicks", SSNMPValue::TypeToString(SSNMPValue::TypeTimeTicks));
    EXPECT_TRUE(SSNMPValue::CreateEndOfMIBView().isException());

    const SSNMPValue oidValue = SSNMPValue::FromOid(Oid("1.3.6.1.4.1.236"));
    EXPECT_EQ("1.3.6.1.4.1.236", Str(oidValue.toDisplayString()));
    EXPECT_TRUE(oidValue.toOid() == Oid("1.3.6.1.4.1.236"));
    // Asking a value of another type for an OID gives an empty one, not an error.
    EXPECT_EQ(0u, SSNMPValue::FromInt32(5).toOid().length());

    // Bytes given for a number type become its payload, the form toByteRange gives back.
    const int minusTwo = -2;
    const unsigned long long big64 = 4294967298ull;
    // The lengths 4 and 8 are those of the number's own storage, so the bytes are taken in host
    // order and not as BER.
    const SSNMPValue fromBytes[] = {SSNMPValue(&minusTwo, 4, SSNMPValue::TypeInt32),
                                    SSNMPValue(&big64, 8, SSNMPValue::TypeCounter64)};
    EXPECT_EQ(-2, fromBytes[0].toInt32());
    EXPECT_EQ(4294967298ull, fromBytes[1].toUInt64());
    for (const SSNMPValue& v : fromBytes) {
        v.toByteRange(data, length);
        // Whatever toByteRange returns must rebuild an equal value when passed back with the same
        // type.
        EXPECT_TRUE(SSNMPValue(data, length, v.getType()) == v) << SSNMPValue::TypeToString(v.getType());
    }

    // A number given for a type that keeps its bytes in a buffer makes an empty value of
    // that type, never a pointer.
    for (SSNMPValue::Type raw : {SSNMPValue::TypeOctetString, SSNMPValue::TypeBitString, SSNMPValue::TypeOid}) {
        // The signed, unsigned and 64-bit constructors are all tried, since each could leave its
        // number where the buffer's pointer belongs.
        const SSNMPValue fromNumbers[] = {SSNMPValue(-5, raw), SSNMPValue(5u, raw), SSNMPValue(0x1234567890ull, raw)};
        for (const SSNMPValue& v : fromNumbers) {
            EXPECT_EQ(raw, v.getType());
            v.toByteRange(data, length);
            EXPECT_EQ(nullptr, data);
            EXPECT_EQ(0u, length);
            // The value is copied first because a copy would follow such a pointer, even if the
            // original was never read.
            EXPECT_EQ("", Str(SSNMPValue(v).toDisplayString()));
        }
    }

    unsigned char view[] = {'x', 'y'};
    SSNMPValue viewing;
    // The value only points to the caller's array, which has to outlive it. The later change to
    // 'z' shows in viewing but not in the copy.
    viewing.setOctetStringNoOwn(view, 2);
    SSNMPValue owned = viewing; // copies own their bytes
    view[0] = 'z';
    EXPECT_EQ("xy", Str(owned.toString()));
    EXPECT_EQ("zy", Str(viewing.toString()));
}

TEST(Value, EqualityAndOrder)
{
    // The type number is compared before the content, so 1000 is less than the text "a".
    EXPECT_TRUE(SSNMPValue::FromInt32(1000) < SSNMPValue::FromOctetString(TVFString<char>("a")));
    EXPECT_TRUE(SSNMPValue::FromInt32(-5) < SSNMPValue::FromInt32(3));
    EXPECT_TRUE(SSNMPValue::FromUInt32(3) < SSNMPValue::FromUInt32(0xFFFFFFFFu));
    // Texts are ordered by their bytes first and by length only when one is the start of the
    // other: "ab" comes before "abc", but "b" does not.
    EXPECT_TRUE(SSNMPValue::FromOctetString(TVFString<char>("ab")) <
                SSNMPValue::FromOctetString(TVFString<char>("abc")));
    EXPECT_FALSE(SSNMPValue::FromOctetString(TVFString<char>("b")) <
                 SSNMPValue::FromOctetString(TVFString<char>("abc")));
    EXPECT_TRUE(SSNMPValue::FromOid(Oid("1.3.6.1")) < SSNMPValue::FromOid(Oid("1.3.6.1.2")));
    // The low 32 bits of 2 to the power of 40 are all zero, so a comparison of the low halves
    // alone would give the opposite answer.
    EXPECT_TRUE(SSNMPValue::FromCounter64(1ull << 40) > SSNMPValue::FromCounter64(5));
    EXPECT_TRUE(SSNMPValue::CreateNull() == SSNMPValue());
    // Equal numbers of different types are not equal values.
    EXPECT_FALSE(SSNMPValue::FromInt32(1) == SSNMPValue::FromUInt32(1));
    EXPECT_FALSE(SSNMPValue::CreateNull() < SSNMPValue::CreateNull());
    // Type numbers outside the names: never equal, ordered by the signed number.
    const SSNMPValue undefined(static_cast<SSNMPValue::Type>(20));
    const SSNMPValue negative(static_cast<SSNMPValue::Type>(-1));
    // Even a copy of an undefined value is unequal to it, yet neither is less than the other, so
    // code that searches for equal values will not find one.
    EXPECT_FALSE(undefined == SSNMPValue(undefined));
    EXPECT_TRUE(SSNMPValue::FromTimeTicks(0xFFFFFFFFu) < undefined);
    // As an unsigned number -1 would be the largest type and sort last.
    EXPECT_TRUE(negative < SSNMPValue::CreateUnknown());
    EXPECT_FALSE(undefined < SSNMPValue(undefined));
}

TEST(Pdu, InvalidAndRequestPdus)
{
    // A PDU made without a type is a valid object to call: its getters return neutral values, and
    // it can still collect bindings.
    SSNMPPDU invalid;
    EXPECT_FALSE(invalid.valid());
    EXPECT_EQ(SSNMPPDU::TypeUnknown, invalid.getType());
    EXPECT_EQ(0u, invalid.getRequestId());
    SEndpoint from(0, SNet::IPv4);
    EXPECT_FALSE(invalid.getRemoteEndpoint(from));
    invalid.addOid(Oid("1.3.6.1.2.1.1.5.0"), SSNMPValue::FromInt32(7));
    EXPECT_EQ(7, invalid.getVarBindMap()[Oid("1.3.6.1.2.1.1.5.0")].toInt32());

    SSNMPPDU get(SSNMPPDU::TypeGet);
    get.addOid(Oid("1.3.6.1.2.1.1.1.0"), SSNMPValue());
    ASSERT_TRUE(get.valid());
    EXPECT_EQ(SSNMPPDU::TypeGet, get.getType());
    EXPECT_NE(0u, get.getRequestId());
    const netsnmp_pdu* raw = static_cast<const netsnmp_pdu*>(get.raw());
    ASSERT_NE(nullptr, raw->variables);
    // A default value has to reach the library as an ASN.1 NULL, the placeholder that a request
    // carries for each OID it asks about.
    EXPECT_EQ(ASN_NULL, raw->variables->type);
    // An OID that is not in the list gives a null value, the same type as a binding that really
    // holds null.
    EXPECT_EQ(SSNMPValue::TypeNull, get.getValue(Oid("1.3.6.1.2.1.1.9.0")).getType());

    SSNMPPDU copy = get;
    // The copy keeps the request id, so it stands for the same request and not for a new one.
    EXPECT_EQ(get.getRequestId(), copy.getRequestId());
    copy = copy;
    // After assigning itself the PDU must still own its structure, or nobody would free it.
    EXPECT_TRUE(copy.owns());
    SSNMPPDU fixed;
    EXPECT_FALSE(get.fix(SSNMPPDU::TypeGet, get));

    // net-snmp keeps the two GetBulk numbers in the fields for error status and error index, which
    // is why the lines below write to those.
    SSNMPPDU bulk(SSNMPPDU::TypeGetBulk);
    bulk.setNonRepeaters(1);
    bulk.setMaxRepetitions(10);
    EXPECT_EQ(1u, bulk.getNonRepeaters());
    EXPECT_EQ(10u, bulk.getMaxRepetitions());
    // The fields are signed in net-snmp, and its defaults can be negative. The getters return 0
    // then; a plain conversion to unsigned would give a huge count.
    static_cast<netsnmp_pdu*>(bulk.raw())->errindex = -1;
    EXPECT_EQ(0u, bulk.getErrorIndex());
    static_cast<netsnmp_pdu*>(bulk.raw())->errstat = -3;
    EXPECT_EQ(0u, bulk.getNonRepeaters());
}

TEST(Pdu, EveryTypeSurvivesTheLibraryAndIteratorsEdit)
{
    const unsigned char bytes[] = {0x00, 0xFF, 0x10};
    // Positions matter: the two walks of seven steps below expect the IP address at index 7.
    const SSNMPValue values[] = {
        SSNMPValue::FromInt32(-42),
        SSNMPValue::FromUInt32(4000000000u),
        SSNMPValue::FromCounter32(7),
        SSNMPValue::FromCounter64(4294967298ull),
        SSNMPValue::FromOctetString(bytes, 3),
        SSNMPValue::FromBitString(bytes, 2),
        SSNMPValue::FromOid(Oid("1.3.6.1.4.1.236.4294967295")),
        SSNMPValue::FromIPv4Address(0xC0A80114u),
        SSNMPValue::FromTimeTicks(12345),
        SSNMPValue::CreateNoSuchObject(),
        SSNMPValue::CreateNoSuchInstance(),
        SSNMPValue::CreateEndOfMIBView(),
        SSNMPValue::CreateNull(),
    };
    SSNMPPDU pdu(SSNMPPDU::TypeResponse);
    unsigned i = 0;
    for (const SSNMPValue& v : values) pdu.addOid(Sequence(4, 100 + i++), v);
    auto list = pdu.getVarBindList().toVector();
    ASSERT_EQ(sizeof values / sizeof values[0], list.size());
    for (i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(list[i].first == Sequence(4, 100 + i)) << i;
        EXPECT_TRUE(list[i].second == values[i]) << SSNMPValue::TypeToString(values[i].getType());
    }
    // The library stores an IpAddress in network order.
    const netsnmp_variable_list* v = static_cast<const netsnmp_pdu*>(pdu.raw())->variables;
    // Seven steps from the first binding lead to index 7, the IP address.
    for (i = 0; i < 7; ++i) v = v->next_variable;
    ASSERT_EQ(ASN_IPADDRESS, v->type);
    // The octets are compared in memory order, so the result does not depend on the machine's byte
    // order.
    EXPECT_EQ(0, memcmp(v->val.string, "\xC0\xA8\x01\x14", 4));
    // So does the library's value printer.
    SSNMPVarBindList::const_iterator it = pdu.begin();
    for (i = 0; i < 7; ++i) ++it;
    EXPECT_EQ("192.168.1.20", Str(it.toDisplayString()));

    SSNMPVarBindList own = pdu.getVarBindList();
    SSNMPVarBindList::iterator edit = own.begin();
    // The binding held an integer before, so setting the value also has to change its type and
    // storage.
    edit.setValue(SSNMPValue::FromOctetString(TVFString<char>("new")));
    edit.setOid(Oid("1.3.6.1.2.1.1.5.0"));
    EXPECT_EQ("new", Str(edit->second.toString()));
    EXPECT_EQ("1.3.6.1.2.1.1.5.0", Str(edit->first.toString()));
    // Editing the copy leaves the PDU alone.
    EXPECT_EQ(-42, pdu.begin()->second.toInt32());

    SSNMPVarBindList::iterator end = own.end();
    // Behind the last binding there is nothing to edit. The write is ignored, the list does not
    // grow, and reading gives an empty OID and a null value.
    end.setOid(Oid("1.3"));
    EXPECT_EQ("", Str(end.toDisplayString()));
    EXPECT_TRUE(own.end() == end);
    EXPECT_EQ(0u, end->first.length());
    EXPECT_EQ(SSNMPValue::TypeNull, end->second.getType());

    pdu.setVarBindList(own);
    EXPECT_EQ("new", Str(pdu.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));

    // Through a view (as a callback gets it) the library's PDU takes the new list too.
    SSNMPVarBindList one;
    one.push_back(Oid("1.3.6.1.2.1.1.6.0"), SSNMPValue::FromInt32(6));
    SSNMPPDU view(pdu.raw());
    // The view does not own the structure, yet the new list must replace the one inside it, so the
    // owner sees one binding instead of the earlier thirteen.
    view.setVarBindList(one);
    ASSERT_EQ(1u, pdu.getVarBindList().size());
    EXPECT_EQ(6, pdu.getValue(Oid("1.3.6.1.2.1.1.6.0")).toInt32());
    // The new list has to be copied before the old one is freed, since here both are the same
    // bindings.
    pdu.setVarBindList(pdu.getVarBindList()); // its own list
    EXPECT_EQ(6, pdu.begin()->second.toInt32());
}

TEST(Pdu, DuplicatesAndViews)
{
    SSNMPPDU pdu(SSNMPPDU::TypeResponse);
    pdu.addOid(Oid("1.3.6.1.2.1.1.5.0"), SSNMPValue::FromInt32(1));
    pdu.addOid(Oid("1.3.6.1.2.1.1.5.0"), SSNMPValue::FromInt32(2));
    // The map keeps the first of two bindings with the same OID, while the list keeps both in
    // order. Code that must see duplicates has to use the list.
    EXPECT_EQ(1, pdu.getVarBindMap()[Oid("1.3.6.1.2.1.1.5.0")].toInt32());
    auto all = pdu.getVarBindList().toVector();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(2, all[1].second.toInt32());

    // A view of the library's PDU (as callbacks get) frees nothing; a copy of its list
    // owns its bindings and outlives the PDU.
    SSNMPVarBindList kept;
    {
        SSNMPPDU view(pdu.raw());
        EXPECT_FALSE(view.owns());
        // The list is assigned to an object outside this block, so it is still there to be checked
        // when the view has gone.
        kept = view.getVarBindList();
        view.reset();
    }
    SSNMPVarBindList survivor;
    {
        // Made with new so that the PDU's life ends at the delete, before its list is examined.
        SSNMPPDU* temporary = new SSNMPPDU(pdu);
        survivor = temporary->getVarBindList();
        delete temporary;
    }
    // Neither the reset of the view nor the deletion of the copy may have taken bindings away from
    // the original.
    EXPECT_EQ(2u, pdu.getVarBindList().size());
    EXPECT_EQ(2u, kept.size());
    EXPECT_EQ(2u, survivor.size());
    EXPECT_TRUE(survivor.owns());
}

TEST(Settings, Defaults)
{
    // Callers that set nothing depend on these defaults, so a change here changes how long an
    // unanswered request takes.
    SSNMPv1SessionSettings v1;
    EXPECT_EQ(1000u, v1.timeout);
    EXPECT_EQ(5u, v1.retries);
    EXPECT_TRUE(v1.community.empty());
    SSNMPv3USMSessionSettings v3;
    EXPECT_EQ(0u, v3.engineBoots);
    EXPECT_TRUE(v3.securityEngineId.empty());
    EXPECT_EQ(SSNMPv3USM::NoAuthNoPriv, v3.credentials.securityLevel);
    EXPECT_EQ(SSNMPv3USM::KeyFormPassphrase, v3.credentials.privKeyForm);
    SSNMPv3USMCredentials c(TVFString<char>("u"), SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES, TVFString<char>(""),
                            TVFString<char>(""));
    // The level follows from the two protocols given, even though both pass phrases are empty.
    EXPECT_EQ(SSNMPv3USM::AuthPriv, c.securityLevel);
    c.authKey = {1, 2, 3};
    SSNMPv3USMCredentials d = c;
    // Copies must not share key bytes, or changing one user's credentials would change another's.
    d.authKey[0] = 9;
    EXPECT_EQ(1, c.authKey[0]);
    EXPECT_STREQ("tundra", g_default_community);
}

} // namespace
