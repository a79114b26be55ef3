// Key records: plain and encrypted serialisation, copies, comparison, XOR
// sharing, and the storage objects that keep serialised records in the
// storage tree.
#include <cstring>

#include "DoZA/KMM/KMMInternal.h"
#include "DoZA/Print/DoZAPrint.h"

namespace {

// Every record is described as a sequence of fields; the per-type operations
// all walk that description.
enum FieldKind : uint8_t {
    F_NUMBER, // 32-bit number (key id, flags, curve id)
    F_SECRET, // value of the secret part only (wrapped in the encrypted form)
    F_PUBLIC, // value of the public part only
    F_SHARED, // value of both parts
};

// A view of one field that points into the record itself and owns nothing. For a number, data is
// null and room is 0; for a value, number points to the length that says how many bytes of data
// are in use.
struct Field {
    FieldKind kind;
    uint32_t* number; // the number, or the value's length
    uint8_t* data;    // the value's bytes
    uint32_t room;
};

// Field list of one record, in serialised order. It must not outlive the record it points into.
struct Layout {
    // The largest layout is RSA with 2 numbers and 8 values, 10 in all. The adders do not check
    // the limit, so a record type with more than 12 fields needs a larger array.
    Field f[12];
    unsigned n = 0;
    void number(uint32_t* v) { f[n++] = Field{F_NUMBER, v, nullptr, 0}; }
    void value(FieldKind kind, uint32_t* length, uint8_t* data, uint32_t room)
    {
        f[n++] = Field{kind, length, data, room};
    }
};

// A selector for the test record, which is not one of the key types.
constexpr uint32_t TYPE_TEST = 1;

// Central description of all record types: a new type or member must be entered here to be
// serialised, copied, compared and shared. The order of the calls is the byte order of the stored
// form, so changing it makes existing buffers unreadable. An unknown type gives n = 0, which
// callers take as an error.
Layout layoutOf(uint32_t type, const void* record)
{
    Layout l;
    // The cast lets one function serve reading and writing. Code that was given a const record
    // must only read through the resulting layout.
    void* r = const_cast<void*>(record);
    switch (type) {
    case KMM_TYPE_AES:
    case KMM_TYPE_ARIA:
    case KMM_TYPE_DES:
    case KMM_TYPE_TDES:
    case KMM_TYPE_RC4: {
        auto* k = static_cast<CK_SYMMETRIC_KEY*>(r);
        l.number(&k->key_id);
        l.number(&k->flags);
        l.value(F_SECRET, &k->key_len, k->key, KMM_MAX_KEY_BYTES);
        break;
    }
    case KMM_TYPE_RSA_KEYPAIR: {
        auto* k = static_cast<CK_RSA_KEYPAIR*>(r);
        l.number(&k->key_id);
        l.number(&k->flags);
        for (unsigned i = 0; i < KMM_RSA_COMPONENTS; ++i) {
            // The modulus is shared, so it goes into both copy_pub_ and copy_pvt_ copies and
            // survives both clearing functions.
            const FieldKind kind = i == KMM_RSA_PUBLIC_EXPONENT ? F_PUBLIC : i == KMM_RSA_MODULUS ? F_SHARED : F_SECRET;
            l.value(kind, &k->comp[i].len, k->comp[i].value, KMM_MAX_KEY_BYTES);
        }
        break;
    }
    case KMM_TYPE_ECDSA_KEYPAIR:
    case KMM_TYPE_ECDH_KEYPAIR: {
        auto* k = static_cast<CK_EC_KEYPAIR*>(r);
        l.number(&k->key_id);
        l.number(&k->flags);
        l.number(&k->curve_id);
        l.value(F_SECRET, &k->priv_len, k->priv, KMM_MAX_EC_BYTES);
        // The coordinates count as public only, so a private copy of an EC pair has no x and y,
        // unlike an RSA private copy, which keeps its modulus.
        l.value(F_PUBLIC, &k->x_len, k->x, KMM_MAX_EC_BYTES);
        l.value(F_PUBLIC, &k->y_len, k->y, KMM_MAX_EC_BYTES);
        break;
    }
    case TYPE_TEST: {
        auto* k = static_cast<CK_TEST_KEY*>(r);
        l.number(&k->key_id);
        l.number(&k->flags);
        l.value(F_SECRET, &k->val[0].len, k->val[0].value, KMM_MAX_KEY_BYTES);
        l.value(F_PUBLIC, &k->val[1].len, k->val[1].value, KMM_MAX_KEY_BYTES);
        l.value(F_SHARED, &k->val[2].len, k->val[2].value, KMM_MAX_KEY_BYTES);
        break;
    }
    default: break;
    }
    return l;
}

// Size of the structure in memory, not of its serialised form. It must know the same types as
// layoutOf; 0 marks an unknown one.
uint32_t recordSize(uint32_t type)
{
    switch (type) {
    case KMM_TYPE_AES:
    case KMM_TYPE_ARIA:
    case KMM_TYPE_DES:
    case KMM_TYPE_TDES:
    case KMM_TYPE_RC4: return sizeof(CK_SYMMETRIC_KEY);
    case KMM_TYPE_RSA_KEYPAIR: return sizeof(CK_RSA_KEYPAIR);
    case KMM_TYPE_ECDSA_KEYPAIR:
    case KMM_TYPE_ECDH_KEYPAIR: return sizeof(CK_EC_KEYPAIR);
    case TYPE_TEST: return sizeof(CK_TEST_KEY);
    default: return 0;
    }
}

// Guards every later use of a length as a byte count. Numbers are skipped, since their content is
// not a length.
bool lengthsValid(const Layout& l)
{
    for (unsigned i = 0; i < l.n; ++i)
        if (l.f[i].kind != F_NUMBER && *l.f[i].number > l.f[i].room) return false;
    return true;
}

// Advances the caller's pointer, which is taken by reference. memcpy is used because positions
// after a value of odd length are not aligned.
void put32(uint8_t*& p, uint32_t v)
{
    std::memcpy(p, &v, 4);
    p += 4;
}

// Counts exactly what serializeRecord writes, and the two must change together. A 16-byte AES key
// takes 4 + 4 + 4 + 16 = 28 bytes in the plain form. In the encrypted form a secret value costs 8
// bytes of lengths plus its wrapped size. The result 0 means an unknown type or a length above its
// room.
uint32_t sizeOf(uint32_t type, const void* record, bool encrypted)
{
    const Layout l = layoutOf(type, record);
    if (l.n == 0 || !lengthsValid(l)) return 0;
    uint32_t size = 0;
    for (unsigned i = 0; i < l.n; ++i) {
        const Field& f = l.f[i];
        if (f.kind == F_NUMBER)
            size += 4;
        else if (encrypted && f.kind == F_SECRET)
            size += 8 + aes_wraped_key_size(*f.number);
        else
            size += 4 + *f.number;
    }
    return size;
}

// aes: null for the plain form.
uint32_t serializeRecord(uint32_t type, const KMM_AES_CONTEXT* aes, uint8_t* out, const void* record)
{
    const Layout l = layoutOf(type, record);
    if (l.n == 0 || !out || !lengthsValid(l)) return 0;
    uint8_t* p = out;
    for (unsigned i = 0; i < l.n; ++i) {
        const Field& f = l.f[i];
        // For a value this is its length, so every field starts with 32 bits whatever its kind.
        put32(p, *f.number);
        if (f.kind == F_NUMBER) continue;
        if (aes && f.kind == F_SECRET) {
            const uint32_t wrapped = aes_wraped_key_size(*f.number);
            // The plain length has just been written, and the wrapped length follows it. The
            // reader needs the first to know how many bytes the key really has and the second to
            // find the end of the wrapped data.
            put32(p, wrapped);
            // A wrap that gives another size would make the lengths already written false, so the
            // whole result is given up. out may then hold a partly written record.
            if (kmm_wrap_value(aes, p, f.data, *f.number) != wrapped) return 0;
            p += wrapped;
        } else {
            std::memcpy(p, f.data, *f.number);
            p += *f.number;
        }
    }
    return uint32_t(p - out);
}

// Bounded cursor over a buffer. A read that would pass the end fails without moving, so left_
// never wraps below zero.
class Reader {
public:
    Reader(const uint8_t* p, uint32_t length) : p_(p), left_(length) {}
    bool get32(uint32_t* v)
    {
        if (left_ < 4) return false;
        std::memcpy(v, p_, 4);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    // Returns a pointer into the buffer, not a copy. A request for 0 bytes succeeds even at the
    // end and gives a non-null pointer, which lets deserializeRecord accept empty values.
    const uint8_t* take(uint32_t n)
    {
        if (left_ < n) return nullptr;
        const uint8_t* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    bool done() const { return left_ == 0; }

private:
    const uint8_t* p_;
    uint32_t left_;
};

// Reads exactly `length` bytes into the record (all zero first). Every
// length is checked against its room and the end of the buffer; secret
// values of the encrypted form must unwrap.
uint32_t deserializeRecord(uint32_t type, const KMM_AES_CONTEXT* aes, const uint8_t* buffer, uint32_t length,
                           void* record)
{
    const uint32_t size = recordSize(type);
    if (size == 0 || !buffer || !record) return KMM_BAD_ARGUMENT;
    std::memset(record, 0, size);
    const Layout l = layoutOf(type, record);
    Reader in(buffer, length);
    bool ok = true;
    for (unsigned i = 0; ok && i < l.n; ++i) {
        const Field& f = l.f[i];
        // The number or length is read straight into the record, so the checks below work on the
        // record's own member. A bad length can stand there only until the clean-up at the end.
        if (!in.get32(f.number)) {
            ok = false;
        } else if (f.kind == F_NUMBER) {
            continue;
        } else if (*f.number > f.room) {
            ok = false;
        } else if (aes && f.kind == F_SECRET) {
            uint32_t wrapped = 0;
            const uint8_t* data = nullptr;
            // The stored wrapped length must be the one that belongs to the plain length. Only
            // then are the bytes taken and unwrapped, so kmm_unwrap_value is never called with
            // lengths that disagree.
            ok = in.get32(&wrapped) && wrapped == aes_wraped_key_size(*f.number) &&
                 (data = in.take(wrapped)) != nullptr && kmm_unwrap_value(aes, f.data, data, wrapped, *f.number);
        } else {
            const uint8_t* data = in.take(*f.number);
            ok = data != nullptr;
            if (ok) std::memcpy(f.data, data, *f.number);
        }
    }
    // Left-over bytes count as an error too: the 28-byte form of a 16-byte AES key passed with
    // length 29 is refused.
    if (ok && in.done()) return KMM_OK;
    // A late failure can leave secret values of earlier fields in the record, so all of it is
    // overwritten, then zeroed for the caller.
    litter_mem(record, size);
    std::memset(record, 0, size);
    return KMM_BAD_ARGUMENT;
}

// copy / copy_pub / copy_pvt: the numbers and the values whose kind passes.
void copyRecord(uint32_t type, void* out, const void* record, bool withPublic, bool withSecret)
{
    const uint32_t size = recordSize(type);
    if (!out || !record || size == 0) return;
    // The memset below would wipe the source, so a copy onto itself does nothing, whichever parts
    // were asked for.
    if (out == record) return;
    // Values that are not taken over keep length 0 and zero bytes in the copy.
    std::memset(out, 0, size);
    const Layout from = layoutOf(type, record);
    const Layout to = layoutOf(type, out);
    for (unsigned i = 0; i < from.n; ++i) {
        const Field& f = from.f[i];
        // The flags number is copied unchanged, so a public or private copy still carries the
        // attribute bits of the full record; adjusting them is left to the caller.
        const bool take = f.kind == F_NUMBER || f.kind == F_SHARED || (f.kind == F_PUBLIC && withPublic) ||
                          (f.kind == F_SECRET && withSecret);
        if (!take) continue;
        *to.f[i].number = *f.number;
        if (f.kind != F_NUMBER) {
            // An oversized length is cut to the room instead of being refused, since this function
            // has no result to report it with: 600 in an AES record becomes 512, and the copy has
            // valid lengths.
            const uint32_t n = *f.number <= f.room ? *f.number : f.room;
            *to.f[i].number = n;
            std::memcpy(to.f[i].data, f.data, n);
        }
    }
}

// Returns 1 for equal and 0 for different, the reverse of memcmp. Null pointers, unknown types and
// invalid lengths also count as different. Key id and flags take part, but bytes beyond a value's
// length do not.
int compareRecords(uint32_t type, const void* a, const void* b)
{
    if (!a || !b) return 0;
    const Layout la = layoutOf(type, a);
    const Layout lb = layoutOf(type, b);
    if (la.n == 0 || !lengthsValid(la) || !lengthsValid(lb)) return 0;
    for (unsigned i = 0; i < la.n; ++i) {
        // Lengths are compared before the bytes, so a single length is enough for the comparison
        // that follows.
        if (*la.f[i].number != *lb.f[i].number) return 0;
        if (la.f[i].kind != F_NUMBER && cmp_mem(la.f[i].data, lb.f[i].data, *la.f[i].number) != 0) return 0;
    }
    return 1;
}

// Splits every value, public ones included, into two shares. Id, flags and lengths go unchanged
// into both, which lets combineRecord check that two shares belong together.
uint32_t splitRecord(uint32_t type, const void* record, void* share1, void* share2)
{
    const uint32_t size = recordSize(type);
    if (!record || !share1 || !share2 || size == 0) return KMM_BAD_ARGUMENT;
    const Layout l = layoutOf(type, record);
    if (!lengthsValid(l)) return KMM_BAD_ARGUMENT;
    // The shares are zeroed while the record is still to be read, so neither may be the record
    // itself. All checks come before this point, so a refused call leaves the shares as they were.
    std::memset(share1, 0, size);
    std::memset(share2, 0, size);
    const Layout s1 = layoutOf(type, share1);
    const Layout s2 = layoutOf(type, share2);
    for (unsigned i = 0; i < l.n; ++i) {
        *s1.f[i].number = *l.f[i].number;
        *s2.f[i].number = *l.f[i].number;
        if (l.f[i].kind != F_NUMBER) split_vector(l.f[i].data, s1.f[i].data, s2.f[i].data, *l.f[i].number);
    }
    return KMM_OK;
}

// Rebuilds a record from two shares. out must be a separate structure, because it is zeroed before
// the shares' values are read.
uint32_t combineRecord(uint32_t type, void* out, const void* share1, const void* share2)
{
    const uint32_t size = recordSize(type);
    if (!out || !share1 || !share2 || size == 0) return KMM_BAD_ARGUMENT;
    const Layout s1 = layoutOf(type, share1);
    const Layout s2 = layoutOf(type, share2);
    // All fields are checked before out is touched, so a mismatch leaves it unchanged. Testing the
    // room of the first share is enough, because the lengths have just been found equal.
    for (unsigned i = 0; i < s1.n; ++i) {
        if (*s1.f[i].number != *s2.f[i].number) return KMM_SHARES_MISMATCH;
        if (s1.f[i].kind != F_NUMBER && *s1.f[i].number > s1.f[i].room) return KMM_SHARES_MISMATCH;
    }
    std::memset(out, 0, size);
    const Layout o = layoutOf(type, out);
    for (unsigned i = 0; i < s1.n; ++i) {
        *o.f[i].number = *s1.f[i].number;
        if (s1.f[i].kind != F_NUMBER) combine_vector(o.f[i].data, s1.f[i].data, s2.f[i].data, *s1.f[i].number);
    }
    return KMM_OK;
}

// Clears the values of exactly one kind; F_SHARED values are not affected by a call for F_PUBLIC
// or F_SECRET.
void clearValues(uint32_t type, void* record, FieldKind kind)
{
    const Layout l = layoutOf(type, record);
    for (unsigned i = 0; i < l.n; ++i) {
        if (l.f[i].kind != kind) continue;
        // The whole room is overwritten, not only the used length, so remains of an earlier,
        // longer value go too. Length 0 then marks the value as absent.
        litter_mem(l.f[i].data, l.f[i].room);
        *l.f[i].number = 0;
    }
}

} // namespace

// The test record has a size and a layout but is not a key type. This check keeps it out of the
// locker and the storage objects, which all ask here first.
bool kmm_known_type(uint32_t type)
{
    return type != TYPE_TEST && recordSize(type) != 0;
}

uint32_t kmm_record_size(uint32_t type)
{
    return kmm_known_type(type) ? recordSize(type) : 0;
}

bool kmm_record_lengths_valid(uint32_t type, const void* record)
{
    if (!kmm_known_type(type) || !record) return false;
    return lengthsValid(layoutOf(type, record));
}

// For RSA this removes the public exponent, for EC pairs x and y. Symmetric records have no public
// value and stay unchanged.
void kmm_clear_public_values(uint32_t type, void* record)
{
    if (kmm_known_type(type) && record) clearValues(type, record, F_PUBLIC);
}

// For a symmetric record this removes the key itself. For an RSA pair the public exponent and the
// modulus remain.
void kmm_clear_secret_values(uint32_t type, void* record)
{
    if (kmm_known_type(type) && record) clearValues(type, record, F_SECRET);
}

// Typed front ends for the general functions, so the record type and its selector cannot be mixed
// up by a caller. The encrypted variants refuse a null aes, because the functions below would take
// null as a request for the plain form and write the secrets unwrapped.
#define KMM_DEFINE_FAMILY(T, TYPE)                                                                                     \
    uint32_t serialize_##T(uint8_t* out, const T* record)                                                              \
    {                                                                                                                  \
        return serializeRecord(TYPE, nullptr, out, record);                                                            \
    }                                                                                                                  \
    uint32_t deserialize_##T(const uint8_t* buffer, uint32_t length, T* record)                                        \
    {                                                                                                                  \
        return deserializeRecord(TYPE, nullptr, buffer, length, record);                                               \
    }                                                                                                                  \
    uint32_t encrypt_serialize_##T(const KMM_AES_CONTEXT* aes, uint8_t* out, const T* record)                          \
    {                                                                                                                  \
        return aes ? serializeRecord(TYPE, aes, out, record) : 0;                                                      \
    }                                                                                                                  \
    uint32_t decrypt_deserialize_##T(const KMM_AES_CONTEXT* aes, const uint8_t* buffer, uint32_t length, T* record)    \
    {                                                                                                                  \
        return aes ? deserializeRecord(TYPE, aes, buffer, length, record) : KMM_BAD_ARGUMENT;                          \
    }                                                                                                                  \
    uint32_t buffer_size_##T(const T* record, uint32_t flags)                                                          \
    {                                                                                                                  \
        return record ? sizeOf(TYPE, record, (flags & KMM_FLAG_ENCRYPTED) != 0) : 0;                                   \
    }                                                                                                                  \
    void copy_##T(T* out, const T* record)                                                                             \
    {                                                                                                                  \
        copyRecord(TYPE, out, record, true, true);                                                                     \
    }                                                                                                                  \
    int cmp_##T(const T* a, const T* b)                                                                                \
    {                                                                                                                  \
        return compareRecords(TYPE, a, b);                                                                             \
    }                                                                                                                  \
    uint32_t split_key_##T(const T* record, T* share1, T* share2)                                                      \
    {                                                                                                                  \
        return splitRecord(TYPE, record, share1, share2);                                                              \
    }                                                                                                                  \
    uint32_t combine_key_##T(T* out, const T* share1, const T* share2)                                                 \
    {                                                                                                                  \
        return combineRecord(TYPE, out, share1, share2);                                                               \
    }
// Partial copies make sense only for records with both public and secret values, so the symmetric
// types have no such functions.
#define KMM_DEFINE_PAIR_FAMILY(T, TYPE)                                                                                \
    void copy_pub_##T(T* out, const T* record)                                                                         \
    {                                                                                                                  \
        copyRecord(TYPE, out, record, true, false);                                                                    \
    }                                                                                                                  \
    void copy_pvt_##T(T* out, const T* record)                                                                         \
    {                                                                                                                  \
        copyRecord(TYPE, out, record, false, true);                                                                    \
    }

// Each line must pair a record with its own selector, since the selector alone decides how the
// memory is interpreted. The test record is reached only through these typed functions.
KMM_DEFINE_FAMILY(CK_AES, KMM_TYPE_AES)
KMM_DEFINE_FAMILY(CK_ARIA, KMM_TYPE_ARIA)
KMM_DEFINE_FAMILY(CK_DES, KMM_TYPE_DES)
KMM_DEFINE_FAMILY(CK_TDES, KMM_TYPE_TDES)
KMM_DEFINE_FAMILY(CK_RC4, KMM_TYPE_RC4)
KMM_DEFINE_FAMILY(CK_RSA_KEYPAIR, KMM_TYPE_RSA_KEYPAIR)
KMM_DEFINE_FAMILY(CK_ECDSA_KEYPAIR, KMM_TYPE_ECDSA_KEYPAIR)
KMM_DEFINE_FAMILY(CK_ECDH_KEYPAIR, KMM_TYPE_ECDH_KEYPAIR)
KMM_DEFINE_FAMILY(CK_TEST_KEY, TYPE_TEST)
KMM_DEFINE_PAIR_FAMILY(CK_RSA_KEYPAIR, KMM_TYPE_RSA_KEYPAIR)
KMM_DEFINE_PAIR_FAMILY(CK_ECDSA_KEYPAIR, KMM_TYPE_ECDSA_KEYPAIR)
KMM_DEFINE_PAIR_FAMILY(CK_ECDH_KEYPAIR, KMM_TYPE_ECDH_KEYPAIR)
KMM_DEFINE_PAIR_FAMILY(CK_TEST_KEY, TYPE_TEST)

// ---------------------------------------------------------------------------
// Storage objects.

uint32_t ss_buffer_size(uint32_t type, const void* record, uint32_t flags)
{
    if (!kmm_known_type(type) || !record) return 0;
    return sizeOf(type, record, (flags & KMM_FLAG_ENCRYPTED) != 0);
}

// Writes the plain or the wrapped form according to KMM_FLAG_ENCRYPTED in flags. For the wrapped
// form the caller must have put the encryption schedule into context->aes. Returns the bytes
// written, 0 on failure.
uint32_t ss_serialize_buffer(KMM_CONTEXT* context, uint32_t type, const void* record, uint32_t flags, uint8_t* buffer)
{
    if (!context || !kmm_known_type(type) || !record || !buffer) return 0;
    const bool encrypted = (flags & KMM_FLAG_ENCRYPTED) != 0;
    const uint32_t size = ss_buffer_size(type, record, flags);
    // Callers pass the context's work buffers, so the size is checked against their limit before
    // the first byte is written.
    if (size == 0 || size > KMM_WORK_BUFFER_SIZE) return 0;
    const uint32_t written = serializeRecord(type, encrypted ? context->aes : nullptr, buffer, record);
    // Cross-check of the two functions that must agree on the format; a failed wrap, which returns
    // 0, is caught here too.
    return written == size ? size : 0;
}

// flags must describe the form the buffer was written in, and a wrapped buffer needs the
// decryption schedule in context->aes. Success is a non-zero size here, not KMM_OK, so callers
// must translate the result.
uint32_t ss_deserialize_buffer(KMM_CONTEXT* context, uint32_t type, void* record, uint32_t flags, const uint8_t* buffer,
                               uint32_t length)
{
    if (!context || !record || !buffer || !kmm_known_type(type)) return 0;
    const bool encrypted = (flags & KMM_FLAG_ENCRYPTED) != 0;
    if (deserializeRecord(type, encrypted ? context->aes : nullptr, buffer, length, record) != KMM_OK) return 0;
    return ss_buffer_size(type, record, flags);
}

namespace {
// Same scheme as drawKeyId, with a state of its own and the storage tree as the place to look for
// duplicates. Here 0 is not excluded.
uint32_t drawStorageId(KMM_CONTEXT* context)
{
    seed_rand(context->storage_id_state);
    uint32_t id;
    do {
        id = gen_rand();
    } while (bt_find(id, &context->storage) != nullptr);
    context->storage_id_state = id;
    return id;
}
} // namespace

// Serialises the record into work1 and inserts it under a fresh storage id. mode is used as the
// cell's flags, which works because KMM_LOCK_ENCRYPT and KMM_FLAG_ENCRYPTED are both 4; mode 5
// therefore stores a wrapped record in a cell with flags 5. The caller schedules the AES context
// beforehand.
uint32_t ss_lock_obj(uint32_t type, const void* record, uint32_t mode, KMM_CONTEXT* context, uint32_t* storage_id)
{
    if (!context || !record || !storage_id) return KMM_BAD_ARGUMENT;
    if (!kmm_known_type(type)) return KMM_UNKNOWN_TYPE;
    const uint32_t size = ss_serialize_buffer(context, type, record, mode, context->work1);
    if (size == 0) return KMM_BAD_ARGUMENT;
    const uint32_t id = drawStorageId(context);
    uint32_t result = KMM_OK;
    bt_insert_node(id, &context->storage, context->work1, size, mode, &result);
    // The work buffer may hold the plain form of the key, so it is overwritten whether or not the
    // insertion worked.
    litter_mem(context->work1, size);
    if (result == KMM_OK) *storage_id = id;
    return result;
}

uint32_t ss_unlock_obj(uint32_t type, uint32_t storage_id, void* record, KMM_CONTEXT* context)
{
    if (!context || !record) return KMM_BAD_ARGUMENT;
    const KMM_TREE_NODE* node = bt_find(storage_id, &context->storage);
    if (!node) return KMM_NO_KEY;
    if (!kmm_known_type(type)) return KMM_UNKNOWN_TYPE;
    // The form is taken from the cell's own flags, not from the caller. The caller still has to
    // know it, because a wrapped cell needs the decryption schedule in place.
    return ss_deserialize_buffer(context, type, record, node->cell->flags, node->cell->data, node->cell->used)
               ? KMM_OK
               : KMM_BAD_ARGUMENT;
}

uint32_t ss_remove_obj(uint32_t storage_id, KMM_CONTEXT* context)
{
    if (!context) return KMM_BAD_ARGUMENT;
    uint32_t result = KMM_OK;
    bt_del_node(storage_id, &context->storage, &result);
    return result;
}

namespace {
// Re-serialises a cell into the wanted form with the AES context as the
// caller scheduled it.
uint32_t restoreObject(uint32_t type, uint32_t storage_id, KMM_CONTEXT* context, bool encrypt)
{
    if (!context) return KMM_BAD_ARGUMENT;
    KMM_TREE_NODE* node = bt_find(storage_id, &context->storage);
    if (!node) return KMM_NO_KEY;
    KMM_STORAGE_CELL* cell = node->cell;
    const bool isEncrypted = (cell->flags & KMM_FLAG_ENCRYPTED) != 0;
    // Also protects against wrapping twice, and leaves the AES context unused.
    if (isEncrypted == encrypt) return KMM_OK;
    if (!kmm_known_type(type)) return KMM_UNKNOWN_TYPE;
    void* record = context->work1;
    // Reads with the old flags, which still describe the cell's content. A failure leaves the cell
    // as it was, and deserializeRecord has already wiped work1.
    if (ss_deserialize_buffer(context, type, record, cell->flags, cell->data, cell->used) == 0) return KMM_BAD_ARGUMENT;
    // Only bit 4 changes; the other mode bits of the cell are kept, so 5 becomes 1 on decryption
    // and 5 again on encryption.
    const uint32_t newFlags = encrypt ? (cell->flags | KMM_FLAG_ENCRYPTED) : (cell->flags & ~KMM_FLAG_ENCRYPTED);
    const uint32_t size = ss_serialize_buffer(context, type, record, newFlags, context->work2);
    // work1 now holds the record in the clear, so it is overwritten before the size check can
    // leave the function.
    litter_mem(context->work1, kmm_record_size(type));
    if (size == 0) return KMM_BAD_ARGUMENT;
    const uint32_t rc = init_storage_cell(cell, context->work2, size, newFlags);
    // After a decryption work2 holds the plain form, so it is overwritten for either result of
    // init_storage_cell.
    litter_mem(context->work2, size);
    return rc;
}
} // namespace

// Expects the encryption schedule in context->aes, as moveKey sets it up. The key locker's flag is
// not touched here; that is moveKey's part.
uint32_t ss_encrypt_obj(uint32_t type, uint32_t storage_id, KMM_CONTEXT* context)
{
    return restoreObject(type, storage_id, context, true);
}

// Expects the decryption schedule in context->aes, which has to fit the key the cell was wrapped
// under.
uint32_t ss_decrypt_obj(uint32_t type, uint32_t storage_id, KMM_CONTEXT* context)
{
    return restoreObject(type, storage_id, context, false);
}

// Empties the storage tree only. Lockers in the key tree keep their storage ids, and unlocking
// such a key then gives KMM_NO_KEY; kg_clear_storage empties both trees.
void ss_clear_storage(KMM_CONTEXT* context)
{
    if (context) bt_del_tree(&context->storage);
}

// ---------------------------------------------------------------------------
// Self-test.

int serialization_UT()
{
    static uint8_t buffer[KMM_WORK_BUFFER_SIZE];
    static CK_TEST_KEY test, testBack;
    static CK_AES aes, aesBack;
    int ok = 1;
    std::memset(&test, 0, sizeof test);
    test.key_id = 11;
    test.flags = 0x18;
    for (unsigned i = 0; i < 3; ++i) {
        // Lengths 16, 24 and 32: different ones, so that values mixed up between the three kinds
        // would show in the comparison.
        test.val[i].len = 16 + 8 * i;
        gen_rand_buf(test.val[i].value, test.val[i].len);
    }
    std::memset(&aes, 0, sizeof aes);
    aes.key_id = 12;
    aes.flags = KMM_TYPE_AES | KMM_FLAG_SECRET;
    aes.key_len = 16;
    gen_rand_buf(aes.key, 16);

    // The plain test record takes 8 bytes of numbers, 12 of lengths and 72 of values, 92 in all.
    // Passing exactly n back also checks that the reader consumes every byte written.
    uint32_t n = serialize_CK_TEST_KEY(buffer, &test);
    ok &= deserialize_CK_TEST_KEY(buffer, n, &testBack) == KMM_OK && cmp_CK_TEST_KEY(&test, &testBack);
    n = serialize_CK_AES(buffer, &aes);
    ok &= deserialize_CK_AES(buffer, n, &aesBack) == KMM_OK && cmp_CK_AES(&aes, &aesBack);

    uint8_t kek[16];
    gen_rand_buf(kek, sizeof kek);
    KMM_AES_CONTEXT context;
    gen_aes_enc_xkey_contex(kek, 128, &context);
    const uint32_t nTest = encrypt_serialize_CK_TEST_KEY(&context, buffer, &test);
    // The second record directly follows the first in the same buffer, so each must later be read
    // with its own length.
    const uint32_t nAes = encrypt_serialize_CK_AES(&context, buffer + nTest, &aes);
    // The same context is scheduled again for unwrapping, so both records must be written before
    // this point.
    gen_aes_dec_xkey_contex(kek, 128, &context);
    // The targets still hold the results of the plain round trip, but deserializeRecord zeroes
    // them first, so old contents cannot make the comparison succeed.
    ok &= nTest != 0 && decrypt_deserialize_CK_TEST_KEY(&context, buffer, nTest, &testBack) == KMM_OK &&
          cmp_CK_TEST_KEY(&test, &testBack);
    ok &= nAes != 0 && decrypt_deserialize_CK_AES(&context, buffer + nTest, nAes, &aesBack) == KMM_OK &&
          cmp_CK_AES(&aes, &aesBack);
    clr_aes_xkey_contex(&context);
    if (!ok) DoZA_Print(DOZA_STDOUT, "Serialization error\n");
    return ok;
}
