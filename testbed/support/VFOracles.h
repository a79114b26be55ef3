// Reference programs of the crypto tests: `openssl` and Debian's python3 run as
// child processes without a shell (VFTestTools.h's Run), for differential checks
// of our results on random inputs. Published constants are not taken from
// them: those stand in the tests' vector files (VFVectors.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace VFTest {

// What a reference program reads on its standard input: text or bytes.
struct OracleInput {
    std::string bytes;

    OracleInput() = default;
    OracleInput(std::string text) : bytes(std::move(text)) {}
    OracleInput(const char* text) : bytes(text) {}
    OracleInput(const Bytes& data) : bytes(data.begin(), data.end()) {}
};

// Runs `openssl <args...>` with `input` on its standard input. The result holds
// the exit status and the standard output (binary output comes through
// unchanged); standard error is dropped.
inline RunResult Openssl(const std::vector<std::string>& args, const OracleInput& input = {})
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, {.input = input.bytes, .mergeErrors = false, .inheritEnvironment = true, .environment = {}});
}

// Runs `script` with /usr/bin/python3, its arguments in sys.argv[1:] and `input`
// on its standard input; the result as for Openssl.
inline RunResult Python(const std::string& script, const std::vector<std::string>& args = {},
                        const OracleInput& input = {})
{
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, {.input = input.bytes, .mergeErrors = false, .inheritEnvironment = true, .environment = {}});
}

// The standard output of a reference program that has to succeed; a failure is
// recorded in the running test and gives no bytes.
inline Bytes OracleBytes(const RunResult& result)
{
    if (result.status != 0) {
        ADD_FAILURE() << "the reference program failed with status " << result.status;
        return {};
    }
    return Bytes(result.out.begin(), result.out.end());
}

} // namespace VFTest
