// net-snmp for the fuzz targets: its persistent and configuration folders and
// HOME point at the private temporary folder, no MIB is loaded (MIBS empty,
// MIBDIRS the private folder), and the library is started through the SNMP
// toolkit, which silences its logging. Call it from LLVMFuzzerInitialize.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"

namespace VFFuzz {

inline void StartNetSnmp()
{
    const std::string& folder = TempFolder();
    if (setenv("SNMP_PERSISTENT_DIR", folder.c_str(), 1) != 0 || setenv("SNMPCONFPATH", folder.c_str(), 1) != 0 ||
        setenv("HOME", folder.c_str(), 1) != 0 || setenv("MIBDIRS", folder.c_str(), 1) != 0 ||
        setenv("MIBS", "", 1) != 0) {
        std::perror("setenv");
        std::abort();
    }
    QuietFrameworkLog();
    if (!VelmoraFramework::SNMPSDK2::SSNMPInitializer::Initialize()) {
        std::fprintf(stderr, "net-snmp did not start\n");
        std::abort();
    }
}

} // namespace VFFuzz
