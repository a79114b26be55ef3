// Cases of the constant-time check: each runs one operation of the crypto
// library with its secrets (keys, nonces) marked undefined for valgrind's
// memcheck, so that any branch or address that follows a secret is reported.
// The check's program runs one case by name (`crypto_ct_check <case>`); each
// case marks its outputs defined again before it compares or prints them.
#pragma once

#include <cstddef>

namespace vf::ct {

using CaseFunction = void (*)();

// Registers a case under its name; used through VF_CT_CASE.
struct CaseRegistrar {
    CaseRegistrar(const char* name, CaseFunction function);
};

// Marks bytes as secret: memcheck then reports every branch or address that
// depends on them. Without valgrind these do nothing.
void Secret(const void* bytes, std::size_t size);

// Marks bytes as public again (an operation's output, a published result).
void Public(const void* bytes, std::size_t size);

// Ends the case as failed with a message (a wrong result, a failed call).
[[noreturn]] void Fail(const char* what);

} // namespace vf::ct

#define VF_CT_CONCAT2(a, b) a##b
#define VF_CT_CONCAT(a, b) VF_CT_CONCAT2(a, b)
// VF_CT_CASE(name) { ...body... } defines and registers the case `name`.
#define VF_CT_CASE(name)                                                                                    \
    static void VF_CT_CONCAT(CtCase_, name)();                                                              \
    static const ::vf::ct::CaseRegistrar VF_CT_CONCAT(ctRegistrar_, name)(#name, &VF_CT_CONCAT(CtCase_, name)); \
    static void VF_CT_CONCAT(CtCase_, name)()
