#include "framework/Cmn/Common/ConvertUTF.h"

namespace {
const int halfShift = 10; // used for shifting by 10 bits
const UTF32 halfBase = 0x0010000UL;
const UTF32 halfMask = 0x3FFUL;

const UTF32 UNI_REPLACEMENT_CHAR = 0x0000FFFD;
const UTF32 UNI_MAX_BMP = 0x0000FFFF;
const UTF32 UNI_MAX_LEGAL_UTF32 = 0x0010FFFF;

const UTF32 UNI_SUR_HIGH_START = 0xD800;
const UTF32 UNI_SUR_HIGH_END = 0xDBFF;
const UTF32 UNI_SUR_LOW_START = 0xDC00;
const UTF32 UNI_SUR_LOW_END = 0xDFFF;

const UTF32 byteMask = 0xBF;
const UTF32 byteMark = 0x80;

// Writes the bytesToWrite (1 to 4) bytes of ch at target.
void WriteUTF8(UTF8* target, UTF32 ch, unsigned bytesToWrite)
{
    for (unsigned i = bytesToWrite - 1; i > 0; --i) {
        target[i] = (UTF8)((ch | byteMark) & byteMask);
        ch >>= 6;
    }
    target[0] = (UTF8)(ch | firstByteMark[bytesToWrite]);
}

// Writes ch, a value above the BMP and up to U+10FFFF, as a surrogate pair.
void WriteSurrogatePair(UTF16* target, UTF32 ch)
{
    ch -= halfBase;
    target[0] = (UTF16)((ch >> halfShift) + UNI_SUR_HIGH_START);
    target[1] = (UTF16)((ch & halfMask) + UNI_SUR_LOW_START);
}

// The number of UTF-8 bytes for ch: 1 to 4, or 0 beyond Unicode.
unsigned UTF8Length(UTF32 ch)
{
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    if (ch <= UNI_MAX_LEGAL_UTF32) return 4;
    return 0;
}
} // namespace

// Index into the table with the first byte of a UTF-8 sequence to get the
// number of trailing bytes that follow it. Values 4 and 5 belong to
// sequences that are no longer legal UTF-8.
const char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Magic values subtracted from a buffer value during UTF-8 decoding: they
// remove the lead and continuation marks in one step.
const UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL, 0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Ored into the first byte of a UTF-8 sequence of the indexed length.
const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF32* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        UTF32 ch = *source++;
        if (ch <= UNI_MAX_BMP) {
            // Surrogate values are not legal in UTF-32.
            if (ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_LOW_END) {
                if (flags == strictConversion) {
                    --source; // return to the illegal value itself
                    result = sourceIllegal;
                    break;
                }
                *target++ = (UTF16)UNI_REPLACEMENT_CHAR;
            } else {
                *target++ = (UTF16)ch;
            }
        } else if (ch > UNI_MAX_LEGAL_UTF32) {
            // Reported, skipped in strict mode, replaced in lenient mode;
            // the conversion goes on.
            if (flags == strictConversion)
                result = sourceIllegal;
            else
                *target++ = (UTF16)UNI_REPLACEMENT_CHAR;
        } else {
            // A surrogate pair: needs two target units.
            if (targetEnd - target < 2) {
                --source;
                result = targetExhausted;
                break;
            }
            WriteSurrogatePair(target, ch);
            target += 2;
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// Reads one code point from UTF-16 at source; handles the surrogate rules.
// Returns conversionOK with ch and the advanced source, or the failure.
static ConversionResult ReadUTF16(const UTF16*& source, const UTF16* sourceEnd, UTF32& ch, ConversionFlags flags)
{
    ch = *source++;
    if (ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_HIGH_END) {
        if (source < sourceEnd) {
            UTF32 ch2 = *source;
            if (ch2 >= UNI_SUR_LOW_START && ch2 <= UNI_SUR_LOW_END) {
                ch = ((ch - UNI_SUR_HIGH_START) << halfShift) + (ch2 - UNI_SUR_LOW_START) + halfBase;
                ++source;
            } else if (flags == strictConversion) {
                // An unpaired high surrogate.
                --source;
                return sourceIllegal;
            }
        } else {
            // The high surrogate is the last unit: wait for more.
            --source;
            return sourceExhausted;
        }
    } else if (flags == strictConversion) {
        // A low surrogate without a high one.
        if (ch >= UNI_SUR_LOW_START && ch <= UNI_SUR_LOW_END) {
            --source;
            return sourceIllegal;
        }
    }
    return conversionOK;
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        const UTF16* oldSource = source;
        UTF32 ch;
        result = ReadUTF16(source, sourceEnd, ch, flags);
        if (result != conversionOK) break;
        if (target >= targetEnd) {
            source = oldSource; // back up to the start of the pair
            result = targetExhausted;
            break;
        }
        *target++ = ch;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        const UTF16* oldSource = source;
        UTF32 ch;
        result = ReadUTF16(source, sourceEnd, ch, flags);
        if (result != conversionOK) break;
        // A UTF-16 value never lies beyond Unicode.
        const unsigned bytesToWrite = UTF8Length(ch);
        if (targetEnd - target < (long)bytesToWrite) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        WriteUTF8(target, ch, bytesToWrite);
        target += bytesToWrite;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF32* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch = *source++;
        if (flags == strictConversion) {
            // Surrogate values are not legal in UTF-32.
            if (ch >= UNI_SUR_HIGH_START && ch <= UNI_SUR_LOW_END) {
                --source;
                result = sourceIllegal;
                break;
            }
        }
        unsigned bytesToWrite = UTF8Length(ch);
        if (bytesToWrite == 0) {
            // Beyond Unicode: written as the replacement character and
            // reported; the conversion goes on.
            bytesToWrite = 3;
            ch = UNI_REPLACEMENT_CHAR;
            result = sourceIllegal;
        }
        if (targetEnd - target < (long)bytesToWrite) {
            --source;
            result = targetExhausted;
            break;
        }
        WriteUTF8(target, ch, bytesToWrite);
        target += bytesToWrite;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

Boolean isLegalUTF8(const UTF8* source, int length)
{
    if (length < 1 || length > 4) return false;
    // Continuation bytes after the second one: 80..BF.
    for (int i = length - 1; i >= 2; --i) {
        if (source[i] < 0x80 || source[i] > 0xBF) return false;
    }
    if (length >= 2) {
        // The second byte is a continuation byte whose range also depends
        // on the lead byte (no overlong forms, no surrogates, nothing above
        // U+10FFFF).
        const UTF8 a = source[1];
        if (a < 0x80 || a > 0xBF) return false;
        switch (*source) {
        case 0xE0:
            if (a < 0xA0) return false;
            break;
        case 0xED:
            if (a > 0x9F) return false;
            break;
        case 0xF0:
            if (a < 0x90) return false;
            break;
        case 0xF4:
            if (a > 0x8F) return false;
            break;
        default:
            if (a < 0x80) return false;
        }
    }
    if (*source >= 0x80 && *source < 0xC2) return false;
    if (*source > 0xF4) return false;
    return true;
}

Boolean isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd)
{
    if (source == nullptr || source >= sourceEnd) return false;
    const int length = trailingBytesForUTF8[*source] + 1;
    if (sourceEnd - source < length) return false;
    return isLegalUTF8(source, length);
}

// Checks the UTF-8 sequence at source and decodes it into ch; length is its
// byte count. Returns sourceExhausted when it runs past sourceEnd and
// sourceIllegal when it is not legal; source itself is not advanced. A legal
// sequence is never overlong and never encodes a surrogate or a value above
// U+10FFFF, so ch is always a Unicode scalar value, whatever the flags.
static ConversionResult ReadUTF8(const UTF8* source, const UTF8* sourceEnd, UTF32& ch, unsigned& length)
{
    const unsigned extraBytesToRead = (unsigned)trailingBytesForUTF8[*source];
    if ((long)extraBytesToRead >= sourceEnd - source) return sourceExhausted;
    if (!isLegalUTF8(source, (int)extraBytesToRead + 1)) return sourceIllegal;
    ch = 0;
    for (unsigned i = 0; i <= extraBytesToRead; ++i) {
        ch += source[i];
        if (i < extraBytesToRead) ch <<= 6;
    }
    ch -= offsetsFromUTF8[extraBytesToRead];
    length = extraBytesToRead + 1;
    return conversionOK;
}

// The flags make no difference for UTF-8 input: an illegal sequence is
// refused in either mode.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags)
{
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch;
        unsigned length;
        result = ReadUTF8(source, sourceEnd, ch, length);
        if (result != conversionOK) break;
        // A value above the BMP takes a surrogate pair.
        if (targetEnd - target < (ch <= UNI_MAX_BMP ? 1 : 2)) {
            result = targetExhausted;
            break;
        }
        if (ch <= UNI_MAX_BMP) {
            *target++ = (UTF16)ch;
        } else {
            WriteSurrogatePair(target, ch);
            target += 2;
        }
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags)
{
    ConversionResult result = conversionOK;
    const UTF8* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 ch;
        unsigned length;
        result = ReadUTF8(source, sourceEnd, ch, length);
        if (result != conversionOK) break;
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        *target++ = ch;
        source += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}
