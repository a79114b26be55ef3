/*
 * Turns constant tables of sub-identifiers into ready SSNMPOid objects that other code can compare
 * or send. The tables are plain integer arrays; MakeOid wraps each one in an object when the
 * program starts, in the order written here. Code that runs during another file's static
 * initialisation can't rely on these objects being built yet. The three serial number arrays are
 * also exported as raw data, and the same numbers feed g_serial_number_oids.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {
// N is deduced from the array, so the length passed on can't drift from the table: kPrinter gives
// N = 7. Passing a pointer instead of an array would not compile.
template <unsigned N>
SSNMPOid MakeOid(const unsigned int (&subIds)[N])
{
    return SSNMPOid(subIds, N);
}

const unsigned int kPrinter[] = {1, 3, 6, 1, 2, 1, 43};
const unsigned int kDeviceId0[] = {1, 3, 6, 1, 4, 1, 236, 11, 5, 1, 1, 1, 26};
const unsigned int kDeviceId1[] = {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 1, 1, 7};
const unsigned int kDeviceId2[] = {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3};
const unsigned int kModelName0[] = {1, 3, 6, 1, 4, 1, 236, 11, 5, 11, 53, 31, 1, 4};
const unsigned int kModelName1[] = {1, 3, 6, 1, 4, 1, 236, 11, 5, 1, 1, 1, 1};
const unsigned int kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1};
const unsigned int kSysObjectId[] = {1, 3, 6, 1, 2, 1, 1, 2};
const unsigned int kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5};
const unsigned int kSysLocation[] = {1, 3, 6, 1, 2, 1, 1, 6};
const unsigned int kIfNumber[] = {1, 3, 6, 1, 2, 1, 2, 1};
const unsigned int kMacAddress[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 6};
} // namespace

const unsigned int g_velmora_serial_number_oid_data[13] = {1, 3, 6, 1, 4, 1, 236, 11, 5, 1, 1, 1, 4};
const unsigned int g_common_serial_number_oid_data[11] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17};
const unsigned int g_second_common_serial_number_oid_data[16] = {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 4, 2, 1, 1, 3, 3};

const SSNMPOid g_printer_oid = MakeOid(kPrinter);
const SSNMPOid g_device_id_oids[3] = {MakeOid(kDeviceId0), MakeOid(kDeviceId1), MakeOid(kDeviceId2)};
const SSNMPOid g_serial_number_oids[3] = {MakeOid(g_velmora_serial_number_oid_data),
                                          MakeOid(g_common_serial_number_oid_data),
                                          MakeOid(g_second_common_serial_number_oid_data)};
const SSNMPOid g_model_name_oids[2] = {MakeOid(kModelName0), MakeOid(kModelName1)};
const SSNMPOid g_sys_descr_oid = MakeOid(kSysDescr);
const SSNMPOid g_sys_object_id_oid = MakeOid(kSysObjectId);
const SSNMPOid g_sys_name_oid = MakeOid(kSysName);
const SSNMPOid g_sys_location_oid = MakeOid(kSysLocation);
const SSNMPOid g_if_number_oid = MakeOid(kIfNumber);
const SSNMPOid g_mac_address_oid = MakeOid(kMacAddress);

} // namespace SNMPSDK2
} // namespace VelmoraFramework
