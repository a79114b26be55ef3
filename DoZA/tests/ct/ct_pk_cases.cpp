// The constant-time check's cases for the public-key operations with a
// private key: RSA's private operation, DSA and ECDSA signing, ECDH.
#include "DoZA/tests/ct/CtCase.h"
