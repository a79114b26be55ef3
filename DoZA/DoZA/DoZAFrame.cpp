// DoZA's frame: the library's state, the session list, the global mutex and
// the engine packages of running operations. Starting and stopping the
// library and opening and closing sessions build on it (DoZALibrary.cpp).
#include <pthread.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DoZA/Aria/Aria.h"
#include "DoZA/DoZA/DoZASessionList.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

// Holds the process-wide state that sessions rest on and releases what a session owns. Sessions
// hang off a head node whose own entry is skipped, and a separate list lock covers each walk or
// detachment of the chain. Freeing runs downwards: session, engine package, container, engine
// block. The general mutex has no static initialiser, so DoZAMutexInit must run before the first
// lock, and a failing call on it ends the process.
const unsigned char IV[16] = {0xc7, 0x29, 0x1e, 0x5f, 0xa0, 0xd8, 0x3b, 0x46,
                              0xe5, 0xf2, 0x0c, 0x9b, 0x7d, 0x13, 0x4a, 0x8e};

bool DoZAInitialized = false;
unsigned DoZASessionHandleCount = 0;
int32_t DoZAUsingSessionCount = 0;
unsigned char Si_ANSI_X9_31[16];

namespace {

pthread_mutex_t g_mutex;
constexpr size_t kEngineBlockSize = 16;

// The pthread calls return their error instead of setting errno, so the code is stored there
// before exit.
[[noreturn]] void mutexFailure(int error)
{
    errno = error;
    std::exit(error);
}

// Guards the links of the session list, so that a lookup never walks a node
// that another thread is unlinking. Taken after g_mutex, never before it.
pthread_mutex_t g_listMutex = PTHREAD_MUTEX_INITIALIZER;

} // namespace

// ---------------------------------------------------------------------------
// Session list

namespace DoZAFrame {

// Sentinel: the first real session is g_head->next. Null means no list exists yet, which
// Find_Session tolerates but freeAllSessions does not.
SessionNode* g_head = nullptr;

ListLock::ListLock()
{
    pthread_mutex_lock(&g_listMutex);
}

ListLock::~ListLock()
{
    pthread_mutex_unlock(&g_listMutex);
}

// The node pointing here must already be unlinked, since nothing in this function touches the
// list.
void freeSession(DoZA_Session* session)
{
    if (session == nullptr) return;
    if (session->enginePackage != nullptr) {
        DoZA_Release_Operation(session->enginePackage);
        // Releasing the operation empties the package but leaves the struct itself, which is freed
        // here.
        std::free(session->enginePackage);
    }
    std::free(session->engineContext);
    std::memset(session->heldBlock, 0, sizeof(session->heldBlock));
    std::free(session);
}

// Takes every session off the list, then frees them.
void freeAllSessions()
{
    SessionNode* node;
    {
        ListLock lock;
        node = g_head->next;
        // Detaching the whole chain at once lets the freeing run without the list lock, while
        // lookups already find an empty list.
        g_head->next = nullptr;
    }
    while (node != nullptr) {
        SessionNode* next = node->next;
        freeSession(node->session);
        std::free(node);
        node = next;
    }
}

} // namespace DoZAFrame

using namespace DoZAFrame;

// ---------------------------------------------------------------------------
// Mutex

void DoZAMutexInit()
{
    const int rc = pthread_mutex_init(&g_mutex, nullptr);
    if (rc != 0) mutexFailure(rc);
}

void DoZAMutexLock()
{
    const int rc = pthread_mutex_lock(&g_mutex);
    if (rc != 0) mutexFailure(rc);
}

void DoZAMutexUnlock()
{
    const int rc = pthread_mutex_unlock(&g_mutex);
    if (rc != 0) mutexFailure(rc);
}

void DoZAMutexTerm()
{
    const int rc = pthread_mutex_destroy(&g_mutex);
    if (rc != 0) mutexFailure(rc);
}

// ---------------------------------------------------------------------------
// Engine packages

unsigned DoZA_Engine_Package_Malloc(DoZA_EnginePackage* package)
{
    if (package == nullptr) return DOZA_FUNCTION_FAILED;
    // Reads both fields, so a new package must arrive with them null; a reused one gives up its
    // old container and block here.
    DoZA_Release_Operation(package);
    package->container = nullptr;
    package->engineBlock = std::calloc(1, kEngineBlockSize);
    return package->engineBlock != nullptr ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned DoZA_EC_Engine_Package_Malloc(DoZA_EnginePackage* package)
{
    return DoZA_Engine_Package_Malloc(package);
}

void DoZA_Engine_Package_Free(DoZA_EnginePackage* package)
{
    if (package == nullptr || package->engineBlock == nullptr) return;
    ARIA_CTX* aria = static_cast<ARIA_CTX*>(package->engineBlock);
    // The block starts zeroed, so roundKeys stays null until ARIA sets it, and ARIA_Final is
    // skipped for a context never keyed.
    if (aria->roundKeys != nullptr) ARIA_Final(nullptr, aria);
    std::free(package->engineBlock);
    package->engineBlock = nullptr;
}

void DoZA_EC_Engine_Package_Free(DoZA_EnginePackage* package)
{
    DoZA_Engine_Package_Free(package);
}

void DoZA_Release_Operation(DoZA_EnginePackage* package)
{
    if (package == nullptr) return;
    // Both pointers are nulled once released, so a repeated call does nothing.
    if (package->container != nullptr) {
        destroy_ZidiruDidoContainer(package->container);
        package->container = nullptr;
    }
    DoZA_Engine_Package_Free(package);
}

// ---------------------------------------------------------------------------
// Sessions

DoZA_Session* Find_Session(unsigned handle)
{
    // The lock ends with the return, so it covers the walk but not the caller's later use of the
    // session.
    ListLock lock;
    if (g_head == nullptr) return nullptr;
    for (SessionNode* node = g_head->next; node != nullptr; node = node->next) {
        if (node->handle == handle) return node->session;
    }
    return nullptr;
}
