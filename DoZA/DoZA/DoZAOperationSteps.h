#pragma once
// Steps that DoZA's operation families share (DoZACiphers.cpp,
// DoZADigestsSignatures.cpp, DoZAKeys.cpp): the operation-state moves, the
// mapping fields of a session, and the key records fetched from and handed to
// the key manager.
#include <cstddef>

#include "DoZA/DoZA/DoZAInternal.h"

namespace DoZAStep {

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 2;

// Overwrites n bytes with zeros in a way the compiler keeps.
void wipe(void* p, size_t n);

// A value that is wiped when it goes out of scope (key material).
template <class T>
struct Wiped {
    T value{};
    ~Wiped() { wipe(&value, sizeof(value)); }
};

// Whether an Init is refused with 144: an operation is between its Init and its end.
bool initBlocked(const DoZA_Session* s);
// A successful Init: the running operation keeps the mapping table as it is now.
void operationStarted(DoZA_Session* s, int state);
// After a failed one-shot, update or final: the running operation is gone.
void operationFailed(DoZA_Session* s);

// A field of the session's mapping word, and of the running operation's.
unsigned mapped(const DoZA_Session* s, unsigned field, unsigned word);
unsigned running(const DoZA_Session* s, unsigned field, unsigned word);
void fillEngineContext(DoZA_EngineContext* ctx, const DoZA_MappingTable& map);

// Key material from the key manager; a key it does not know prints its line
// and answers 13.
// The symmetric key bytes of the session's symmetric algorithm.
unsigned exportSymmetric(const DoZA_Session* s, unsigned key, DoZA_SymRecord* record);
// The public and the private export of an RSA pair.
unsigned exportRSA(const DoZA_Session* s, unsigned key, DoZA_RSAKey* out);
// The public and private part of an EC pair, merged into one record.
unsigned exportEC(const DoZA_Session* s, unsigned type, unsigned key, DoZA_ECRecord* out);
// Imports bytes as a key of the session's symmetric algorithm.
unsigned importSymmetric(const DoZA_Session* s, const unsigned char* data, unsigned length, unsigned* key);

} // namespace DoZAStep

// The session's fifteen dispatch functions (the entries of DoZA_OperationTable):
// digests and signatures in DoZADigestsSignatures.cpp, ciphers in DoZACiphers.cpp.
unsigned MD_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg);
unsigned MD_Update_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength);
unsigned MD_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength);
unsigned Symmetric_Init_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                 const unsigned char* key, unsigned keyLength, int operation);
unsigned Symmetric_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                   const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                                   int operation);
unsigned Symmetric_Final_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                  const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                                  int operation);
unsigned ASymmetric_Init_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg);
unsigned ASymmetric_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                    const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength,
                                    unsigned char* out, unsigned* outLength, int operation);
unsigned ASymmetric_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg);
unsigned Sign_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg);
unsigned Sign_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const void* key,
                              const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                              unsigned* signatureLength);
unsigned Sign_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg);
unsigned Verify_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg);
unsigned Verify_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                const void* key, const unsigned char* digest, unsigned digestLength,
                                const unsigned char* signature, unsigned signatureLength);
unsigned Verify_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg);
