// The report tool's argument scan for "-ZEANonFlatInstaller:YES".
//
// Input: the arguments, separated by zero bytes.
//
// The scan ends, and it answers true only when some argument ends in the
// exact option followed by "YES".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "report_tool/app/UntitledAppDelegate.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    const bool nonFlat = Quillon::UntitledAppDelegate::IsNonFlatInstaller(arguments);
    if (nonFlat) {
        static const std::string suffix = std::string(Quillon::UntitledAppDelegate::kNonFlatOption) + "YES";
        bool found = false;
        for (const std::string& argument : arguments) {
            found = found || (argument.size() >= suffix.size() &&
                              argument.compare(argument.size() - suffix.size(), suffix.size(), suffix) == 0);
        }
        VF_FUZZ_CHECK(found);
    }
    return 0;
}
