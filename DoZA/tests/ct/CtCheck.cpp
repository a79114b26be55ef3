// The constant-time check's program: runs one case of the crypto library by
// name under valgrind's memcheck (see CMakeLists.txt beside it).
//
//   crypto_ct_check <case>                  runs the case; status 0 when it ends well
//   crypto_ct_check --list                  prints every case's name, one a line
//   crypto_ct_check --registered <name>...  fails when a case is missing from the names
//                                           (the build registers one test per name)
//
// Memcheck reports each branch and each address that depends on a byte marked
// secret; the test's --error-exitcode turns any report into a failure. Outside
// valgrind the marks do nothing and a case only checks its own results.
#include "DoZA/tests/ct/CtCase.h"

#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vf::ct {

namespace {

struct Case {
    const char* name;
    CaseFunction function;
};

// Filled while the program's static objects are constructed, before main.
std::vector<Case>& registry()
{
    static std::vector<Case> cases;
    return cases;
}

const char* g_running = "";

} // namespace

CaseRegistrar::CaseRegistrar(const char* name, CaseFunction function)
{
    registry().push_back({name, function});
}

void Secret(const void* bytes, std::size_t size)
{
    VALGRIND_MAKE_MEM_UNDEFINED(bytes, size);
}

void Public(const void* bytes, std::size_t size)
{
    VALGRIND_MAKE_MEM_DEFINED(bytes, size);
}

void Fail(const char* what)
{
    std::fprintf(stderr, "crypto_ct_check: %s: %s\n", g_running, what);
    std::exit(3);
}

} // namespace vf::ct

namespace {

int usage()
{
    std::fprintf(stderr, "usage: crypto_ct_check <case> | --list | --registered <name>...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<vf::ct::Case> cases = vf::ct::registry();
    std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    if (argc < 2) return usage();
    const std::string first = argv[1];
    if (first == "--list") {
        if (argc != 2) return usage();
        for (const auto& c : cases) std::printf("%s\n", c.name);
        return 0;
    }
    if (first == "--registered") {
        int missing = 0;
        for (const auto& c : cases) {
            if (std::none_of(argv + 2, argv + argc, [&](const char* n) { return std::strcmp(n, c.name) == 0; })) {
                std::fprintf(stderr, "crypto_ct_check: the case %s has no test\n", c.name);
                ++missing;
            }
        }
        return missing == 0 ? 0 : 1;
    }
    if (argc != 2 || first.empty() || first[0] == '-') return usage();
    for (const auto& c : cases) {
        if (first == c.name) {
            vf::ct::g_running = c.name;
            if (!RUNNING_ON_VALGRIND) {
                std::fprintf(stderr, "crypto_ct_check: not under valgrind: only the results are checked\n");
            }
            c.function();
            std::printf("crypto_ct_check: %s ran\n", c.name);
            return 0;
        }
    }
    std::fprintf(stderr, "crypto_ct_check: no case named %s (--list lists them)\n", first.c_str());
    return 2;
}
