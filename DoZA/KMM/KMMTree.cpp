// Storage cells, the binary search trees of the key manager, and its helpers:
// the generator, memory helpers and XOR sharing.
#include <cstdlib>
#include <cstring>

#include "DoZA/KMM/KMMInternal.h"

namespace {
// The generator state is process-wide; the caller serialises every call.
uint32_t g_randState = 0;
} // namespace

// Sets the whole state of the generator, so the same seed gives the same sequence. A value from
// get_rand_state passed in here resumes the sequence from that point.
void seed_rand(uint32_t state)
{
    g_randState = state;
}

// Linear congruential step modulo 2^32, with the unsigned overflow doing the reduction. The new
// state is also the result: state 0 gives 12345, then 3554416254.
uint32_t gen_rand()
{
    g_randState = g_randState * 1103515245u + 12345u;
    return g_randState;
}

uint32_t get_rand_state()
{
    return g_randState;
}

// Spends one generator step per byte and keeps its low 8 bits: from state 0 the first two bytes
// are 0x39 and 0x7E. A null out leaves the generator where it was.
void gen_rand_vec(uint8_t* out, uint32_t length)
{
    for (uint32_t i = 0; out && i < length; ++i) out[i] = uint8_t(gen_rand());
}

// Writes the index of each byte, starting again at 0 after 255, and does not touch the generator;
// 16 bytes come out as 0x00 to 0x0F on every call.
void gen_rand_buf(uint8_t* out, uint32_t count)
{
    for (uint32_t i = 0; out && i < count; ++i) out[i] = uint8_t(i);
}

void copy_mem(void* to, const void* from, size_t length)
{
    if (to && from && length) std::memmove(to, from, length);
}

// Orders by the first differing byte, compared unsigned, and returns -1, 0 or 1. Equal means 0, so
// callers test for == 0; a length of 0 also counts as equal.
int cmp_mem(const void* a, const void* b, size_t length)
{
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < length; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// The volatile pointer keeps the compiler from dropping these writes as dead stores when the block
// is freed right afterwards.
void litter_mem(void* to, size_t length)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(to);
    for (size_t i = 0; p && i < length; ++i) p[i] = 0xCC;
}

// XOR sharing: a secret byte 0x3A with a drawn byte 0xC5 gives the shares 0xC5 and 0xFF, and
// combine_vector gets 0x3A back from them. shareA is written before secret is read, so the two
// must not overlap.
void split_vector(const uint8_t* secret, uint8_t* shareA, uint8_t* shareB, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        shareA[i] = uint8_t(gen_rand());
        shareB[i] = uint8_t(shareA[i] ^ secret[i]);
    }
}

void combine_vector(uint8_t* out, const uint8_t* shareA, const uint8_t* shareB, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) out[i] = uint8_t(shareA[i] ^ shareB[i]);
}

// ---------------------------------------------------------------------------
// Storage cells.

KMM_STORAGE_CELL* new_storage_cell(uint32_t capacity)
{
    // calloc leaves used, flags and capacity at 0 and data null, which is a valid empty cell when
    // capacity is 0.
    auto* cell = static_cast<KMM_STORAGE_CELL*>(std::calloc(1, sizeof(KMM_STORAGE_CELL)));
    if (!cell) return nullptr;
    if (capacity) {
        cell->data = static_cast<uint8_t*>(std::malloc(capacity));
        if (!cell->data) {
            std::free(cell);
            return nullptr;
        }
        cell->capacity = capacity;
    }
    return cell;
}

// Replaces the contents of a cell, growing its block when needed but never shrinking it. The valid
// bytes are therefore bounded by used, not by capacity.
uint32_t init_storage_cell(KMM_STORAGE_CELL* cell, const uint8_t* data, uint32_t length, uint32_t flags)
{
    if (!cell || (!data && length)) return KMM_BAD_ARGUMENT;
    if (length > cell->capacity) {
        // The new block is obtained before the old one is given up, so a failed allocation leaves
        // the cell with its former contents.
        auto* block = static_cast<uint8_t*>(std::malloc(length));
        if (!block) return KMM_NO_MEMORY;
        if (cell->data) {
            litter_mem(cell->data, cell->capacity);
            std::free(cell->data);
        }
        cell->data = block;
        cell->capacity = length;
    }
    copy_mem(cell->data, data, length);
    cell->used = length;
    cell->flags = flags;
    return KMM_OK;
}

uint32_t copy_storage_cell(KMM_STORAGE_CELL* to, const KMM_STORAGE_CELL* from)
{
    if (!to || !from) return KMM_BAD_ARGUMENT;
    return init_storage_cell(to, from->data, from->used, from->flags);
}

void del_storage_cell(KMM_STORAGE_CELL* cell)
{
    if (!cell) return;
    if (cell->data) {
        // Wipes the full capacity and not just used, since a longer earlier value may have left
        // bytes beyond it.
        litter_mem(cell->data, cell->capacity);
        std::free(cell->data);
    }
    std::free(cell);
}

// ---------------------------------------------------------------------------
// Trees.

KMM_TREE_NODE* bt_create_node(uint32_t id)
{
    auto* node = static_cast<KMM_TREE_NODE*>(std::calloc(1, sizeof(KMM_TREE_NODE)));
    if (node) node->id = id;
    return node;
}

// Frees the node and the cell it owns but neither its children nor the links to it; the caller
// must have detached it first.
void bt_free_node(KMM_TREE_NODE* node)
{
    if (!node) return;
    del_storage_cell(node->cell);
    std::free(node);
}

// A null node gives 0, which cannot be told apart from a node whose id is 0.
uint32_t bt_ret(const KMM_TREE_NODE* node)
{
    return node ? node->id : 0;
}

KMM_TREE_NODE* bt_find(uint32_t id, const KMM_TREE* tree)
{
    KMM_TREE_NODE* node = tree ? tree->root : nullptr;
    while (node && node->id != id) node = id < node->id ? node->left : node->right;
    return node;
}

KMM_TREE_NODE* bt_find_min(KMM_TREE_NODE* node)
{
    while (node && node->left) node = node->left;
    return node;
}

KMM_TREE_NODE* bt_find_max(KMM_TREE_NODE* node)
{
    while (node && node->right) node = node->right;
    return node;
}

namespace {
// Takes the node out of the tree and frees it along with its cell. The child's parent link must be
// updated too, because bt_get_ids_list and bt_del_tree climb by it.
void unlink(KMM_TREE* tree, KMM_TREE_NODE* node)
{
    // node has at most one child, which takes its place.
    KMM_TREE_NODE* child = node->left ? node->left : node->right;
    if (child) child->parent = node->parent;
    if (!node->parent)
        tree->root = child;
    else if (node->parent->left == node)
        node->parent->left = child;
    else
        node->parent->right = child;
    bt_free_node(node);
    --tree->count;
}
} // namespace

// Adds a leaf holding its own copy of data; the tree is not rebalanced, so its shape follows the
// order of insertion. A duplicate id is refused and the existing cell stays as it was. The
// returned node remains owned by the tree.
KMM_TREE_NODE* bt_insert_node(uint32_t id, KMM_TREE* tree, const uint8_t* data, uint32_t size, uint32_t flags,
                              uint32_t* result)
{
    uint32_t dummy;
    if (!result) result = &dummy;
    if (!tree) {
        *result = KMM_BAD_ARGUMENT;
        return nullptr;
    }
    KMM_TREE_NODE* parent = nullptr;
    // link points at the pointer that will receive the new node, so an empty tree and a left or
    // right child need no separate cases.
    KMM_TREE_NODE** link = &tree->root;
    while (*link) {
        if ((*link)->id == id) {
            *result = KMM_ID_IN_USE;
            return nullptr;
        }
        parent = *link;
        link = id < parent->id ? &parent->left : &parent->right;
    }
    KMM_TREE_NODE* node = bt_create_node(id);
    if (!node) {
        *result = KMM_NO_MEMORY;
        return nullptr;
    }
    node->parent = parent;
    *link = node;
    ++tree->count;
    node->cell = new_storage_cell(size);
    if (!node->cell || init_storage_cell(node->cell, data, size, flags) != KMM_OK) {
        // The node is already linked and counted, so unlink undoes both and frees whatever part of
        // the cell exists.
        unlink(tree, node);
        *result = KMM_NO_MEMORY;
        return nullptr;
    }
    *result = KMM_OK;
    return node;
}

void bt_del_node(uint32_t id, KMM_TREE* tree, uint32_t* result)
{
    uint32_t dummy;
    if (!result) result = &dummy;
    if (!tree) {
        *result = KMM_BAD_ARGUMENT;
        return;
    }
    KMM_TREE_NODE* node = bt_find(id, tree);
    if (!node) {
        *result = KMM_NO_KEY;
        return;
    }
    // With ids 5, 3, 8 and 7, where 7 is the left child of 8, deleting 5 turns its node into 7 and
    // removes the old node of 7. Pointers held to the successor's node are thus invalid
    // afterwards. The successor has no left child, so the loop runs at most once.
    while (node->left && node->right) {
        // Move the in-order successor's id and cell into this node and go on
        // with the successor.
        KMM_TREE_NODE* next = bt_find_min(node->right);
        del_storage_cell(node->cell);
        node->id = next->id;
        node->cell = next->cell;
        // The cell now belongs to the upper node; without this, unlink would free it a second
        // time.
        next->cell = nullptr;
        node = next;
    }
    unlink(tree, node);
    *result = KMM_OK;
}

// Breadth-first, parents before children: inserting the ids into an empty tree in this order
// rebuilds the same shape. The caller frees the list with free; an empty tree gives KMM_OK with a
// null list and count 0.
uint32_t bt_get_ids_topdown_list(const KMM_TREE* tree, uint32_t** ids, uint32_t* count)
{
    if (!tree || !ids || !count) return KMM_BAD_ARGUMENT;
    *ids = nullptr;
    *count = 0;
    if (tree->count == 0 || !tree->root) return KMM_OK;
    auto** queue = static_cast<KMM_TREE_NODE**>(std::malloc(sizeof(KMM_TREE_NODE*) * tree->count));
    auto* list = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * tree->count));
    if (!queue || !list) {
        std::free(queue);
        std::free(list);
        return KMM_NO_MEMORY;
    }
    uint32_t head = 0, tail = 0;
    queue[tail++] = tree->root;
    // list and queue share head, so each node taken from the queue fills the list slot of the same
    // index. The checks against count keep tail inside the array.
    while (head < tail) {
        KMM_TREE_NODE* node = queue[head];
        list[head++] = node->id;
        if (node->left && tail < tree->count) queue[tail++] = node->left;
        if (node->right && tail < tree->count) queue[tail++] = node->right;
    }
    std::free(queue);
    *ids = list;
    *count = head;
    return KMM_OK;
}

// Lists children before their parents: root 5 with children 3 and 8, and 7 below 8, gives 3, 7, 8,
// 5. The caller frees the list.
uint32_t bt_get_ids_list(KMM_TREE* tree, uint32_t** ids, uint32_t* count)
{
    if (!tree || !ids || !count) return KMM_BAD_ARGUMENT;
    *ids = nullptr;
    *count = 0;
    if (tree->count == 0 || !tree->root) return KMM_OK;
    auto* list = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * tree->count));
    if (!list) return KMM_NO_MEMORY;
    // Post-order walk along the parent links: a node is listed when the walk
    // comes back up to it from its last child.
    uint32_t n = 0;
    KMM_TREE_NODE* node = tree->root;
    // from is the node the walk just left. It starts null like the root's parent, so the root is
    // treated as entered from above.
    KMM_TREE_NODE* from = nullptr;
    while (node && n < tree->count) {
        if (from == node->parent) {
            from = node;
            if (node->left)
                node = node->left;
            else if (node->right)
                node = node->right;
            else {
                list[n++] = node->id;
                node = node->parent;
            }
        } else if (from == node->left && node->right) {
            from = node;
            node = node->right;
        } else {
            list[n++] = node->id;
            from = node;
            node = node->parent;
        }
    }
    *ids = list;
    *count = n;
    return KMM_OK;
}

// Frees leaves first and climbs by the parent links, so no recursion or extra memory is needed.
// The KMM_TREE itself is not freed and is empty and usable again afterwards.
void bt_del_tree(KMM_TREE* tree)
{
    if (!tree) return;
    KMM_TREE_NODE* node = tree->root;
    while (node) {
        if (node->left)
            node = node->left;
        else if (node->right)
            node = node->right;
        else {
            KMM_TREE_NODE* parent = node->parent;
            // Clearing the parent's link keeps the walk from descending into the freed node again,
            // and lets the parent become a leaf in its turn.
            if (parent) {
                if (parent->left == node)
                    parent->left = nullptr;
                else
                    parent->right = nullptr;
            }
            bt_free_node(node);
            node = parent;
        }
    }
    tree->root = nullptr;
    tree->count = 0;
}
