// Minimal BER encoding and decoding of SNMP messages for the test peers. Only what the
// simulated agent and the readiness probe need; no attempt at completeness.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace VfTestbed {

using VFTest::Bytes;

namespace Ber {

// Tag + length + content.
Bytes Tlv(uint8_t tag, const Bytes& content);
Bytes Integer(int64_t value, uint8_t tag = 0x02);
Bytes Unsigned(uint64_t value, uint8_t tag);
Bytes OctetString(const std::string& text, uint8_t tag = 0x04);
Bytes OctetString(const Bytes& bytes, uint8_t tag = 0x04);
Bytes Oid(const std::vector<uint32_t>& oid);
Bytes Sequence(const std::vector<Bytes>& items, uint8_t tag = 0x30);

// A decoded element: tag and content bytes (the slice of the input).
struct Element {
    uint8_t tag = 0;
    Bytes content;
};

// Reads one element at `pos`, advancing it. False on malformed input.
bool Read(const Bytes& data, size_t& pos, Element& out);
// Splits a constructed element's content into its children.
bool Children(const Bytes& content, std::vector<Element>& out);
int64_t ToInteger(const Bytes& content);
bool ToOid(const Bytes& content, std::vector<uint32_t>& out);
std::vector<uint32_t> ParseOidText(const std::string& dotted);

} // namespace Ber

// A v1/v2c GET of the given OIDs (each bound to NULL).
Bytes BuildCommunityGet(int version, const std::string& community, int32_t requestId,
                        const std::vector<std::vector<uint32_t>>& oids);

} // namespace VfTestbed
