#pragma once
// Key generation that the key manager calls back to make new key material.
//
// `session` is the DoZA session whose mapping words select the engine; the
// key manager passes on the value it received from DoZA. Every function
// returns a DoZA code (0 on success). The record arguments point at the key
// manager's records: a CK_RSA_KEYPAIR (eight components, each a 32-bit
// length and 512 bytes of room, after a 32-bit key id and 32-bit flags) or a
// CK_ECDSA_KEYPAIR / CK_ECDH_KEYPAIR (key id, flags, curve id, private
// length, 72 bytes, x length, 72 bytes, y length, 72 bytes).
//
// None of them takes DoZA's mutex: the key manager is always called with it
// held.

// bits / 8 random bytes into out, from the generator state of key generation
// (separate from the one C_SeedRandom seeds). 416 for an unknown session, 9
// when the session's symmetric engine serves no key generation.
unsigned Generate_Symmetric_Key(unsigned session, unsigned bits, unsigned char* out);

// bits 1024 or 2048; fills the private exponent, public exponent and modulus
// components of the record with their lengths.
unsigned generate_RSA_keypair(unsigned session, void* rsaRecord, unsigned bits);

// curveId 709 (secp160r1): fills the private value and the public x and y
// (20 bytes each) of the record.
unsigned generate_ECDSA_keypair(unsigned session, unsigned curveId, void* ecRecord);
unsigned generate_ECDH_keypair(unsigned session, unsigned curveId, void* ecRecord);

unsigned ZidiruDido_gen_ECDSA_keypair(unsigned curveId, void* ecRecord);
unsigned ZidiruDido_gen_ECDH_keypair(unsigned curveId, void* ecRecord);
