// The key manager's storage file: an arbitrary file through the public load
// call, as C_Load_Key hands it a key file.
//
// Input: the whole file, written to a private temporary file. Before each load
// the store is emptied (by loading an empty file), so inputs do not depend on
// each other. A refused file must leave the store as it was (empty); an
// accepted one must come back unchanged through a save and a load into a
// second context: the same key ids, flags and exported records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"
#include "fuzz/FuzzSupport.h"

namespace {

KMM_CONTEXT* g_first = nullptr;
KMM_CONTEXT* g_second = nullptr;
std::string g_input, g_empty, g_saved;

// Every key of the store: id, flags and the exported record with all its parts.
std::vector<std::vector<uint8_t>> Snapshot(KMM_CONTEXT* context)
{
    std::vector<std::vector<uint8_t>> keys;
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    VF_FUZZ_CHECK(bt_get_ids_topdown_list(&context->keys, &ids, &count) == KMM_OK);
    for (uint32_t i = 0; i < count; ++i) {
        KMM_KEY_INFO info;
        VF_FUZZ_CHECK(kg_get_key_info(ids[i], &info, context) == KMM_OK);
        const uint32_t size = kmm_record_size(key_type_from_flags(info.flags));
        VF_FUZZ_CHECK(size != 0);
        std::vector<uint8_t> entry(8 + size, 0);
        std::memcpy(entry.data(), &ids[i], 4);
        std::memcpy(entry.data() + 4, &info.flags, 4);
        VF_FUZZ_CHECK(kmm_export_key(0, context, info.flags | KMM_FLAG_PUBLIC | KMM_FLAG_SECRET, ids[i],
                                     entry.data() + 8) == KMM_OK);
        keys.push_back(std::move(entry));
    }
    std::free(ids);
    return keys;
}

void Clear(KMM_CONTEXT* context)
{
    VF_FUZZ_CHECK(kmm_load_storage_file(0, context, g_empty.c_str()) == KMM_OK);
    VF_FUZZ_CHECK(context->keys.count == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_input = VFFuzz::TempFolder() + "/keys";
    g_empty = VFFuzz::TempFolder() + "/empty";
    g_saved = VFFuzz::TempFolder() + "/saved";
    if (!VFFuzz::WriteFile(g_empty, nullptr, 0) || kmm_init(0, &g_first) != KMM_OK ||
        kmm_init(0, &g_second) != KMM_OK) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!VFFuzz::WriteFile(g_input, data, size)) std::abort();
    Clear(g_first);
    const uint32_t rc = kmm_load_storage_file(0, g_first, g_input.c_str());
    const std::vector<std::vector<uint8_t>> loaded = Snapshot(g_first);
    if (rc != KMM_OK) {
        VF_FUZZ_CHECK(loaded.empty());
        return 0;
    }
    if (loaded.empty()) return 0; // nothing to save

    VF_FUZZ_CHECK(kmm_save_storage_file(0, g_first, g_saved.c_str()) == KMM_OK);
    Clear(g_second);
    VF_FUZZ_CHECK(kmm_load_storage_file(0, g_second, g_saved.c_str()) == KMM_OK);
    VF_FUZZ_CHECK(Snapshot(g_second) == loaded);
    return 0;
}
