// Object identifiers the device-information code asks printers for (no instance suffix).
#pragma once

#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

// The bounds must equal those of the definitions. These extern declarations also give the const
// arrays external linkage, which a namespace-scope const otherwise lacks.
extern const unsigned int g_velmora_serial_number_oid_data[13];
extern const unsigned int g_common_serial_number_oid_data[11];
extern const unsigned int g_second_common_serial_number_oid_data[16];

extern const SSNMPOid g_printer_oid;
// Callers can take the element count from the bound, so adding a candidate means changing it here
// and in the definition.
extern const SSNMPOid g_device_id_oids[3];
extern const SSNMPOid g_serial_number_oids[3];
extern const SSNMPOid g_model_name_oids[2];
extern const SSNMPOid g_sys_descr_oid;
extern const SSNMPOid g_sys_object_id_oid;
extern const SSNMPOid g_sys_name_oid;
extern const SSNMPOid g_sys_location_oid;
extern const SSNMPOid g_if_number_oid;
extern const SSNMPOid g_mac_address_oid;

} // namespace SNMPSDK2
} // namespace VelmoraFramework
