// Trees, key ids and the key locker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"

namespace {

// The list is allocated by the call and belongs to the caller, so it is copied before it is freed.
// The null pointer and zero count set at the start give an empty vector if the tree has no nodes.
std::vector<uint32_t> listing(KMM_TREE* tree, bool topDown)
{
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    const uint32_t rc = topDown ? bt_get_ids_topdown_list(tree, &ids, &count) : bt_get_ids_list(tree, &ids, &count);
    EXPECT_EQ(rc, KMM_OK);
    std::vector<uint32_t> out(ids, ids + count);
    std::free(ids);
    return out;
}

// The first data byte is the low byte of the id, which lets ordered() check that a node's cell
// still belongs to it. ASSERT leaves this helper and not the calling test.
void insert(KMM_TREE* tree, std::initializer_list<uint32_t> ids)
{
    for (uint32_t id : ids) {
        // Starts at a value that is not KMM_OK, so success must have been written by the call.
        uint32_t rc = 99;
        const uint8_t data[4] = {uint8_t(id), 1, 2, 3};
        ASSERT_NE(bt_insert_node(id, tree, data, sizeof data, 0, &rc), nullptr);
        ASSERT_EQ(rc, KMM_OK);
    }
}

// Walks the tree with the range of ids each subtree may hold: below a root of 50 the left side
// gets 0 to 49 and the right side 51 to 0xFFFFFFFF. The bounds have 64 bits so that adding 1 to
// the largest id does not wrap to 0.
bool ordered(const KMM_TREE_NODE* node, uint64_t low, uint64_t high, uint32_t* count)
{
    if (!node) return true;
    ++*count;
    if (node->id < low || node->id > high) return false;
    // Deletion moves nodes about, and a stale parent link would not show in a search from the
    // root.
    if (node->left && node->left->parent != node) return false;
    if (node->right && node->right->parent != node) return false;
    if (node->cell->data[0] != uint8_t(node->id)) return false; // the cell moved with its id
    return ordered(node->left, low, uint64_t(node->id) - 1, count) &&
           ordered(node->right, uint64_t(node->id) + 1, high, count);
}

// Comparing the nodes walked with the stored count finds nodes that were cut off by a deletion. It
// needs trees built with insert(), because ordered() reads the first data byte.
void expectSound(const KMM_TREE& tree)
{
    uint32_t count = 0;
    EXPECT_TRUE(ordered(tree.root, 0, 0xFFFFFFFFu, &count));
    EXPECT_EQ(count, tree.count);
}

TEST(KmmTree, ListingsBreadthFirstAndPostOrder)
{
    KMM_TREE tree{nullptr, 0};
    insert(&tree, {50, 30, 70, 20, 40});
    EXPECT_EQ(listing(&tree, true), (std::vector<uint32_t>{50, 30, 70, 20, 40}));
    // Children come before their parent: 20 and 40, then 30, then 70, and the root 50 last.
    EXPECT_EQ(listing(&tree, false), (std::vector<uint32_t>{20, 40, 30, 70, 50}));
    // A second listing, with a node added in between, lists every node.
    insert(&tree, {60});
    // 60 becomes the left child of 70 and is therefore listed just before it.
    EXPECT_EQ(listing(&tree, false), (std::vector<uint32_t>{20, 40, 30, 60, 70, 50}));
    EXPECT_EQ(bt_find_min(tree.root)->id, 20u);
    EXPECT_EQ(bt_find_max(tree.root)->id, 70u);
    // The tree is left empty and usable: InsertAndDelete inserts again after the same call.
    bt_del_tree(&tree);
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.count, 0u);
    EXPECT_TRUE(listing(&tree, true).empty());
}

TEST(KmmTree, InsertAndDelete)
{
    KMM_TREE tree{nullptr, 0};
    // Gives 50 at the root, 30 over 20 and 40, 40 over 35 and 45, 70 over 60 and 80, and 65 to the
    // right of 60. Nodes with two, one and no children are all present.
    insert(&tree, {50, 30, 70, 20, 40, 60, 80, 35, 45, 65});
    uint32_t rc = 0;
    // A taken id gives a null node and a result code, and the count stays at 10.
    EXPECT_EQ(bt_insert_node(40, &tree, nullptr, 0, 0, &rc), nullptr);
    EXPECT_EQ(rc, KMM_ID_IN_USE);
    EXPECT_EQ(tree.count, 10u);

    const uint32_t order[] = {30, 50, 65, 20, 70, 99}; // two children, the root, a leaf, ..., unknown
    uint32_t left = 10;
    for (uint32_t id : order) {
        bt_del_node(id, &tree, &rc);
        if (id == 99) {
            EXPECT_EQ(rc, KMM_NO_KEY);
            // Skips the count check below, since an unknown id must not lower the number of nodes.
            continue;
        }
        EXPECT_EQ(rc, KMM_OK) << id;
        EXPECT_EQ(tree.count, --left);
        EXPECT_EQ(bt_find(id, &tree), nullptr);
        expectSound(tree);
    }
    bt_del_tree(&tree);

    insert(&tree, {5});
    // Removing the last node has to clear the root as well.
    bt_del_node(5, &tree, &rc);
    EXPECT_EQ(rc, KMM_OK);
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.count, 0u);
}

TEST(KmmHelpers, CellsGrowAndSharesCombine)
{
    KMM_STORAGE_CELL* cell = new_storage_cell(4);
    ASSERT_NE(cell, nullptr);
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Twelve bytes do not fit the 4 asked for at creation, so the cell grows to 12.
    ASSERT_EQ(init_storage_cell(cell, data, 12, 4), KMM_OK);
    EXPECT_EQ(cell->capacity, 12u);
    EXPECT_EQ(cell->used, 12u);
    EXPECT_EQ(cell->flags, 4u);
    ASSERT_EQ(init_storage_cell(cell, data, 3, 0), KMM_OK);
    // Shorter content keeps the larger room. Readers must go by used and not by capacity.
    EXPECT_EQ(cell->capacity, 12u);
    EXPECT_EQ(cell->used, 3u);
    del_storage_cell(cell);

    uint8_t secret[16], a[16], b[16], back[16];
    gen_rand_buf(secret, 16);
    EXPECT_EQ(secret[15], 15);
    split_vector(secret, a, b, 16);
    combine_vector(back, a, b, 16);
    EXPECT_EQ(std::memcmp(back, secret, 16), 0);
    EXPECT_NE(std::memcmp(a, secret, 16), 0);
}

class Locker : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kmm_init(0, &context), KMM_OK); }
    void TearDown() override
    {
        // If kmm_init failed, there may be no context to release.
        if (context) kmm_finalize(0, &context);
    }
    // Starts from zeros, so whole records can be compared with memcmp. The seed is the first key
    // byte, and the others count up from it.
    static CK_AES key(uint8_t seed)
    {
        CK_AES k{};
        k.flags = KMM_TYPE_AES | KMM_FLAG_SECRET;
        k.key_len = 16;
        for (int i = 0; i < 16; ++i) k.key[i] = uint8_t(seed + i);
        return k;
    }
    KMM_CONTEXT* context = nullptr;
};

TEST_F(Locker, IdsFollowTheGenerator)
{
    const CK_AES k = key(1);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(kg_lock_key(k.flags, &k, 0, context, &first), KMM_OK);
    ASSERT_EQ(kg_lock_key(k.flags, &k, 0, context, &second), KMM_OK);
    EXPECT_EQ(first, 2222982391u);
    // An id is the one before it times 1103515245 plus 12345, modulo 2^32, and a new context
    // starts from 481526. The unsigned arithmetic here wraps in the same way.
    EXPECT_EQ(first, 481526u * 1103515245u + 12345u);
    EXPECT_EQ(second, first * 1103515245u + 12345u);
    EXPECT_EQ(context->storage.count, 2u);
    // The storage ids come from their own sequence.
    EXPECT_NE(bt_find(265948u * 1103515245u + 12345u, &context->storage), nullptr);

    // A chosen id that exists is refused and nothing is stored.
    uint32_t chosen = first;
    // With this flag the id argument is read as well: it carries the wanted id in.
    EXPECT_EQ(kg_lock_key(k.flags, &k, KMM_LOCK_CHOSEN_ID, context, &chosen), KMM_ID_IN_USE);
    EXPECT_EQ(context->keys.count, 2u);
    EXPECT_EQ(context->storage.count, 2u);
    chosen = 1234;
    ASSERT_EQ(kg_lock_key(k.flags, &k, KMM_LOCK_CHOSEN_ID, context, &chosen), KMM_OK);
    EXPECT_EQ(chosen, 1234u);
}

TEST_F(Locker, LockUnlockEncryptDecryptRemove)
{
    const CK_AES k = key(9);
    CK_AES record = k;
    uint32_t id = 0;
    ASSERT_EQ(kg_lock_key(k.flags, &record, KMM_LOCK_ENCRYPT, context, &id), KMM_OK);
    // kmm_import_key differs here, as it writes the new key id into the record it is given.
    EXPECT_EQ(std::memcmp(&record, &k, sizeof k), 0); // the caller's record is not changed

    KMM_KEY_INFO info;
    ASSERT_EQ(kg_get_key_info(id, &info, context), KMM_OK);
    EXPECT_EQ(info.key_id, id);
    EXPECT_EQ(info.flags, k.flags | KMM_FLAG_ENCRYPTED);
    const KMM_TREE_NODE* lockerNode = bt_find(id, &context->keys);
    const auto* locker = reinterpret_cast<const KMM_KEY_LOCKER*>(lockerNode->cell->data);
    const KMM_TREE_NODE* cell = bt_find(locker->storage_id, &context->storage);
    ASSERT_NE(cell, nullptr);
    // Four words (id, flags, key length, wrapped size) make 16 bytes, and the wrapped key takes 16
    // + 8.
    EXPECT_EQ(cell->cell->used, 40u);
    // The stored form carries no key bytes; the schedule is wiped after use.
    EXPECT_EQ(std::search(cell->cell->data, cell->cell->data + 40, k.key, k.key + 16), cell->cell->data + 40);
    EXPECT_EQ(context->aes->rk[0], 204u);

    CK_AES back;
    // The type bit alone is enough at this level, while kmm_export_key also asks for the secret
    // bit.
    ASSERT_EQ(kg_unlock_key(KMM_TYPE_AES, id, &back, context), KMM_OK);
    // The record was locked with key id 0, so the id is filled in on the way out.
    EXPECT_EQ(back.key_id, id);
    EXPECT_EQ(std::memcmp(back.key, k.key, 16), 0);
    EXPECT_EQ(kg_unlock_key(KMM_TYPE_DES, id, &back, context), KMM_TYPE_MISMATCH);

    ASSERT_EQ(kg_decrypt_key(KMM_TYPE_AES, id, context), KMM_OK);
    ASSERT_EQ(kg_get_key_info(id, &info, context), KMM_OK);
    EXPECT_EQ(info.flags, k.flags);
    // The node found earlier is still the right one: decryption rewrites its cell in place, from
    // 40 bytes to 3 words + 16.
    EXPECT_EQ(cell->cell->used, 28u);
    ASSERT_EQ(kg_unlock_key(KMM_TYPE_AES, id, &back, context), KMM_OK);
    EXPECT_EQ(std::memcmp(back.key, k.key, 16), 0);

    EXPECT_EQ(kg_remove_key(id, context), KMM_OK);
    EXPECT_EQ(context->keys.count, 0u);
    // Removing a key takes its storage cell with it.
    EXPECT_EQ(context->storage.count, 0u);
    EXPECT_EQ(kg_remove_key(id, context), KMM_NO_KEY);
    EXPECT_EQ(kg_get_key_info(id, &info, context), KMM_NO_KEY);
    EXPECT_EQ(testKG(), 1);
}

TEST_F(Locker, RefusesBadRecordsAndArguments)
{
    CK_AES k = key(3);
    uint32_t id = 0;
    EXPECT_EQ(kg_lock_key(k.flags, nullptr, 0, context, &id), KMM_BAD_ARGUMENT);
    EXPECT_EQ(kg_lock_key(k.flags, &k, 0, nullptr, &id), KMM_BAD_ARGUMENT);
    EXPECT_EQ(kg_lock_key(k.flags, &k, 0, context, nullptr), KMM_BAD_ARGUMENT);
    EXPECT_EQ(kg_lock_key(0x20000, &k, 0, context, &id), KMM_UNKNOWN_TYPE);
    // Each bit is a known type, but a record has to name exactly one.
    EXPECT_EQ(kg_lock_key(KMM_TYPE_AES | KMM_TYPE_DES, &k, 0, context, &id), KMM_UNKNOWN_TYPE);
    // One byte over the 512 that the key field holds.
    k.key_len = 513;
    EXPECT_EQ(kg_lock_key(k.flags, &k, 0, context, &id), KMM_BAD_ARGUMENT);
    EXPECT_EQ(context->keys.count, 0u);
    EXPECT_EQ(context->storage.count, 0u);
}

// Each context keeps its own key-encryption key: a second context does not
// make the first one's encrypted keys unreadable.
TEST_F(Locker, SecondContextLeavesEncryptedKeysReadable)
{
    const CK_AES k = key(5);
    uint32_t id = 0;
    ASSERT_EQ(kg_lock_key(k.flags, &k, KMM_LOCK_ENCRYPT, context, &id), KMM_OK);
    KMM_CONTEXT* other = nullptr;
    ASSERT_EQ(kmm_init(0, &other), KMM_OK);
    // Makes the two key-encryption keys differ for certain. If they were shared, the unlock below
    // would fail.
    std::memset(other->kek, 0x11, sizeof other->kek);
    CK_AES back;
    EXPECT_EQ(kg_unlock_key(KMM_TYPE_AES, id, &back, context), KMM_OK);
    EXPECT_EQ(std::memcmp(back.key, k.key, 16), 0);
    kmm_finalize(0, &other);
    EXPECT_EQ(other, nullptr);
}

} // namespace
