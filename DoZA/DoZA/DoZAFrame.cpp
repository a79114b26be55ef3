// DoZA's frame: library start and stop, the session list, the global mutex
// and the engine packages of running operations.
#include <pthread.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DoZA/Aria/Aria.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

const unsigned char IV[16] = {0xc7, 0x29, 0x1e, 0x5f, 0xa0, 0xd8, 0x3b, 0x46,
                              0xe5, 0xf2, 0x0c, 0x9b, 0x7d, 0x13, 0x4a, 0x8e};

bool DoZAInitialized = false;
unsigned DoZASessionHandleCount = 0;
int32_t DoZAUsingSessionCount = 0;
unsigned char Si_ANSI_X9_31[16];

namespace {

struct SessionNode {
    SessionNode* next;
    SessionNode* prev;
    DoZA_Session* session;
    unsigned handle;
};

SessionNode* g_head = nullptr;
pthread_mutex_t g_mutex;
// Guards the links of the session list, so that a lookup never walks a node
// that another thread is unlinking. Taken after g_mutex, never before it.
pthread_mutex_t g_listMutex = PTHREAD_MUTEX_INITIALIZER;

class ListLock {
public:
    ListLock() { pthread_mutex_lock(&g_listMutex); }
    ~ListLock() { pthread_mutex_unlock(&g_listMutex); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

constexpr unsigned kMaxOpenSessions = 100; // a new session is refused above this count
constexpr size_t kEngineBlockSize = 16;

[[noreturn]] void mutexFailure(int error)
{
    errno = error;
    std::exit(error);
}

void freeSession(DoZA_Session* session)
{
    if (session == nullptr) return;
    if (session->enginePackage != nullptr) {
        DoZA_Release_Operation(session->enginePackage);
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
        g_head->next = nullptr;
    }
    while (node != nullptr) {
        SessionNode* next = node->next;
        freeSession(node->session);
        std::free(node);
        node = next;
    }
}

const DoZA_MappingTable kDefaultMapping = {
    0x010120C2, // symmetric: AES, CBC, no padding, 128-bit key, engine 2
    0x03060112, // asymmetric: RSA, 1024-bit key, RSAES-OAEP, engine 2
    0x000B0002, // digest: SHA-1, engine 2
    0x03060112, // sign
    0x03060112, // verify
    0,          // encrypt type: symmetric
};

} // namespace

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
    if (package->container != nullptr) {
        destroy_ZidiruDidoContainer(package->container);
        package->container = nullptr;
    }
    DoZA_Engine_Package_Free(package);
}

// ---------------------------------------------------------------------------
// Library

unsigned C_Initialize()
{
    if (DoZAInitialized) return DOZA_ALREADY_INITIALIZED;
    SessionNode* head = static_cast<SessionNode*>(std::calloc(1, sizeof(SessionNode)));
    if (head == nullptr) return DOZA_FUNCTION_FAILED;
    DoZAMutexInit();
    if (KMM_Start() != 0) {
        DoZAMutexTerm();
        std::free(head);
        return DOZA_FUNCTION_FAILED;
    }
    g_head = head;
    DoZASessionHandleCount = 1;
    DoZAInitialized = true;
    return DOZA_OK;
}

unsigned C_Finalize()
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    // Sessions still open are freed with the list: their handles stop being valid.
    freeAllSessions();
    KMM_Stop();
    DoZAMutexTerm();
    {
        ListLock lock;
        std::free(g_head);
        g_head = nullptr;
    }
    DoZAUsingSessionCount = 0;
    DoZAInitialized = false;
    return DOZA_OK;
}

DoZA_Session* Find_Session(unsigned handle)
{
    ListLock lock;
    if (g_head == nullptr) return nullptr;
    for (SessionNode* node = g_head->next; node != nullptr; node = node->next) {
        if (node->handle == handle) return node->session;
    }
    return nullptr;
}

unsigned C_OpenSession(unsigned* handle)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (handle == nullptr) return DOZA_INVALID_PARAMETER;
    // The count is read under the mutex, so that sessions opened at the same
    // time by several threads cannot pass the limit together.
    DoZAMutexLock();
    if (DoZAUsingSessionCount > static_cast<int32_t>(kMaxOpenSessions)) {
        DoZAMutexUnlock();
        return DOZA_TOO_MANY_SESSIONS;
    }
    DoZA_Session* session = static_cast<DoZA_Session*>(std::calloc(1, sizeof(DoZA_Session)));
    if (session == nullptr) {
        DoZAMutexUnlock();
        return DOZA_SESSION_HANDLE_INVALID;
    }
    session->handle = DoZASessionHandleCount;
    session->engineContext = static_cast<DoZA_EngineContext*>(std::calloc(1, sizeof(DoZA_EngineContext)));
    DoZA_Fill_Operation_Table(&session->operations);
    session->enginePackage = static_cast<DoZA_EnginePackage*>(std::calloc(1, sizeof(DoZA_EnginePackage)));
    session->mapping = kDefaultMapping;
    session->operationState = ST_IDLE;
    SessionNode* node = static_cast<SessionNode*>(std::calloc(1, sizeof(SessionNode)));
    if (session->engineContext == nullptr || session->enginePackage == nullptr || node == nullptr) {
        std::free(node);
        freeSession(session);
        DoZAMutexUnlock();
        return DOZA_SESSION_HANDLE_INVALID;
    }
    node->session = session;
    node->handle = session->handle;
    {
        ListLock lock;
        SessionNode* tail = g_head;
        while (tail->next != nullptr) tail = tail->next;
        tail->next = node;
        node->prev = tail;
    }
    ++DoZAUsingSessionCount;
    ++DoZASessionHandleCount;
    const unsigned newHandle = session->handle;
    DoZAMutexUnlock();
    *handle = newHandle;
    return DOZA_OK;
}

unsigned C_CloseSession(unsigned handle)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (handle == 0) return DOZA_OK;
    DoZAMutexLock();
    SessionNode* node;
    {
        ListLock lock;
        node = g_head->next;
        while (node != nullptr && node->handle != handle) node = node->next;
        if (node != nullptr) {
            node->prev->next = node->next;
            if (node->next != nullptr) node->next->prev = node->prev;
        }
    }
    if (node == nullptr) {
        DoZAMutexUnlock();
        return DOZA_SESSION_HANDLE_INVALID;
    }
    freeSession(node->session);
    std::free(node);
    --DoZAUsingSessionCount;
    DoZAMutexUnlock();
    return DOZA_OK;
}

unsigned C_CloseAllSessions()
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZAMutexLock();
    freeAllSessions();
    DoZAUsingSessionCount = 0;
    DoZAMutexUnlock();
    return DOZA_OK;
}
