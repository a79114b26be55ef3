#pragma once

// Conversions between UTF-32, UTF-16 and UTF-8 following the Unicode
// Consortium's reference routines: same names, types, flags and results.
//
// Each converter takes a pointer to the source start pointer, the source end,
// a pointer to the target start pointer, the target end and a flag; it
// advances both start pointers past what was converted.

typedef unsigned int UTF32;    // at least 32 bits
typedef unsigned short UTF16;  // at least 16 bits
typedef unsigned char UTF8;    // typically 8 bits
typedef unsigned char Boolean; // 0 or 1

typedef enum {
    conversionOK = 0,    // conversion successful
    sourceExhausted = 1, // partial character in source, but hit end
    targetExhausted = 2, // insufficient room in target for conversion
    sourceIllegal = 3    // source sequence is illegal or malformed
} ConversionResult;

typedef enum { strictConversion = 0, lenientConversion } ConversionFlags;

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags);

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags);

// True when the one UTF-8 sequence that begins at source lies wholly before
// sourceEnd and is legal.
Boolean isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

// True when the length bytes at source form one legal UTF-8 sequence
// (length 1 to 4; the caller guarantees that the bytes are readable).
Boolean isLegalUTF8(const UTF8* source, int length);

// Tables shared by the UTF-8 routines.
extern const char trailingBytesForUTF8[256];
extern const UTF32 offsetsFromUTF8[6];
extern const UTF8 firstByteMark[7];
