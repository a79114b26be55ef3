// OID texts through SSNMPOid::FromString (net-snmp's read_objid, no MIB
// loaded), and the text form of what it accepts.
//
// Input: the text, up to its first zero byte. An accepted OID must come back
// unchanged through toString() and FromString, and a refused text must leave
// the output as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"
#include "fuzz/FuzzNetSnmp.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::StartNetSnmp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const unsigned int marker[] = {9, 9, 9};
    SSNMPOid oid(marker, 3);
    if (!SSNMPOid::FromString(TVFString<char>(text.c_str()), oid)) {
        VF_FUZZ_CHECK(oid == SSNMPOid(marker, 3));
        return 0;
    }
    const TVFString<char> back = oid.toString();
    SSNMPOid again;
    if (oid.length() == 0) {
        VF_FUZZ_CHECK(back.empty());
        return 0;
    }
    VF_FUZZ_CHECK(SSNMPOid::FromString(back, again) && again == oid);
    // The parts of an OID.
    VF_FUZZ_CHECK(oid.startsWith(SSNMPOid(oid, 0, 1)) && oid.endsWith(SSNMPOid(oid, oid.length() - 1)));
    VF_FUZZ_CHECK((SSNMPOid(oid, 0, oid.length() / 2) + SSNMPOid(oid, oid.length() / 2)) == oid);
    return 0;
}
