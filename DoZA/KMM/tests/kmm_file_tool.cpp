// Loads a key storage file into a fresh key manager and saves it again:
//   kmm_file_tool <input> <output>
// Exit status: the key manager's result of the failing step, 0 on success.
#include <cstdio>

#include "DoZA/KMM/KMM.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input> <output>\n", argv[0]);
        return 64;
    }
    KMM_CONTEXT* context = nullptr;
    uint32_t rc = kmm_init(0, &context);
    if (rc == KMM_OK) rc = kmm_load_storage_file(0, context, argv[1]);
    if (rc == KMM_OK) rc = kmm_save_storage_file(0, context, argv[2]);
    if (context) kmm_finalize(0, &context);
    return int(rc);
}
