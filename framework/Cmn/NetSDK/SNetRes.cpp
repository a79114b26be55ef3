/*
 * Maps result codes to their names by searching a small constant table.
 */
#include "framework/Cmn/NetSDK/SNetRes.h"

namespace VelmoraFramework {
namespace NetSDK {

namespace {
struct ResText {
    int code;
    const char* text;
};

// A code added to the enum needs a row here, or ToString reports it as UNDEFINED.
const ResText kResTexts[] = {
    {SNetRes::SUCCESS, "SUCCESS"},
    {SNetRes::FAILURE, "FAILURE"},
    {SNetRes::INVALID_ARGUMENT, "INVALID_ARGUMENT"},
    {SNetRes::NOT_SUPPORTED, "NOT_SUPPORTED"},
    {SNetRes::ADDRESS_NOT_FOUND, "ADDRESS_NOT_FOUND"},
    {SNetRes::CONNECTION_FAILURE, "CONNECTION_FAILURE"},
    {SNetRes::TIMED_OUT, "TIMED_OUT"},
};
} // namespace

const char* SNetRes::ToString(int code)
{
    for (const ResText& entry : kResTexts) {
        if (entry.code == code) {
            // This is a string literal, so it stays valid and must not be freed.
            return entry.text;
        }
    }
    return "UNDEFINED";
}

} // namespace NetSDK
} // namespace VelmoraFramework
