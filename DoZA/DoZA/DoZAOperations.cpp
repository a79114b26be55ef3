// The steps DoZA's operation families share.
#include <cstring>

#include "DoZA/DoZA/DoZAOperationSteps.h"
#include "DoZA/Print/DoZAPrint.h"

namespace DoZAStep {

void wipe(void* p, size_t n)
{
    // Writes through a volatile pointer count as observable, so they survive optimisation even
    // when the buffer is never read again. A length of 0 writes nothing.
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

bool initBlocked(const DoZA_Session* s)
{
    // This is a range test, so it depends on the order of the ST_ constants: a state numbered
    // between these two blocks a new Init.
    return s->operationState >= ST_DIGEST_INIT && s->operationState <= ST_VERIFY_UPDATE;
}

void operationStarted(DoZA_Session* s, int state)
{
    // The copy lets C_ChangeCryptoMapping alter the session mid-operation while running() still
    // answers with the words the Init used.
    s->operationMapping = s->mapping;
    s->operationState = state;
    s->operationReleased = false;
    s->heldLength = 0;
}

void operationFailed(DoZA_Session* s)
{
    DoZA_Release_Operation(s->enginePackage);
    s->operationReleased = true;
    // The held block can contain message data, so all of it is cleared, not just heldLength bytes.
    wipe(s->heldBlock, sizeof(s->heldBlock));
    s->heldLength = 0;
}

unsigned mapped(const DoZA_Session* s, unsigned field, unsigned word)
{
    return Get_Map_Data(field, word, s->mapping);
}

void fillEngineContext(DoZA_EngineContext* ctx, const DoZA_MappingTable& map)
{
    // The caller chooses the table, either the session's live one or the running operation's copy.
    // The last field comes from the asymmetric word, the other mapped ones from the symmetric
    // word.
    ctx->mode = Get_Map_Data(MF_MODE, MW_SYMMETRIC, map);
    ctx->padding = Get_Map_Data(MF_PADDING, MW_SYMMETRIC, map);
    ctx->iv = IV;
    ctx->keySize = Get_Map_Data(MF_KEYSIZE, MW_SYMMETRIC, map);
    ctx->asymPadding = Get_Map_Data(MF_PADDING, MW_ASYMMETRIC, map);
}

unsigned running(const DoZA_Session* s, unsigned field, unsigned word)
{
    return Get_Map_Data(field, word, s->operationMapping);
}

unsigned exportSymmetric(const DoZA_Session* s, unsigned key, DoZA_SymRecord* record)
{
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(mapped(s, MF_ALGORITHM, MW_SYMMETRIC));
    // The order matters: the row is tested before its keyType is used, and the length is judged
    // only after a successful export has filled it in.
    if (row == nullptr || KMM_Export(s->handle, row->keyType | KF_SECRET, key, record) != 0 ||
        record->length > sizeof(record->key)) {
        DoZA_Print(DOZA_STDOUT, "Key ID or Algorithm Invaild \n");
        return DOZA_KMM_INVALID;
    }
    return DOZA_OK;
}

unsigned exportRSA(const DoZA_Session* s, unsigned key, DoZA_RSAKey* out)
{
    if (KMM_Export(s->handle, KT_RSA | KF_PUBLIC, key, &out->pub) != 0 ||
        KMM_Export(s->handle, KT_RSA | KF_SECRET, key, &out->pvt) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    // Both halves are checked, so later code can rely on each component length being at most 512.
    for (int i = 0; i < 8; ++i) {
        if (out->pub.comp[i].length > 512 || out->pvt.comp[i].length > 512) return DOZA_KEY_INVALID;
    }
    return DOZA_OK;
}

unsigned exportEC(const DoZA_Session* s, unsigned type, unsigned key, DoZA_ECRecord* out)
{
    // The private export needs its own record, as exporting into out would overwrite the public
    // half. Wiped clears it on every return path.
    Wiped<DoZA_ECRecord> pvt;
    if (KMM_Export(s->handle, type | KF_PUBLIC, key, out) != 0 ||
        KMM_Export(s->handle, type | KF_SECRET, key, &pvt.value) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    out->privLength = pvt.value.privLength;
    // Copies the full array rather than privLength bytes, so the copy stays in bounds before the
    // lengths are checked below.
    std::memcpy(out->priv, pvt.value.priv, sizeof(out->priv));
    if (out->privLength > 72 || out->xLength > 72 || out->yLength > 72) return DOZA_KEY_INVALID;
    return DOZA_OK;
}

unsigned importSymmetric(const DoZA_Session* s, const unsigned char* data, unsigned length, unsigned* key)
{
    if (data == nullptr || length == 0) return DOZA_KEY_INVALID;
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(mapped(s, MF_ALGORITHM, MW_SYMMETRIC));
    if (row == nullptr) return DOZA_ALGORITHM_INVALID;
    // Must precede the memcpy, which would otherwise run past the record's key array.
    if (length > sizeof(DoZA_SymRecord::key)) return DOZA_KEY_SIZE_INVALID;
    // The record starts zeroed, so the key bytes beyond length are zero when it is handed over.
    Wiped<DoZA_SymRecord> record;
    record.value.flags = row->keyType | KF_SECRET;
    record.value.length = length;
    std::memcpy(record.value.key, data, length);
    return KMM_Import(s->handle, row->keyType | KF_SECRET, &record.value, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

} // namespace DoZAStep
