// DoZA's library calls: start and stop, and the sessions opened and closed,
// each with its table of dispatch functions. They sit on top of the frame's
// session list, the key-manager bridge and the operation families.
#include <cstdlib>

#include "DoZA/DoZA/DoZAOperationSteps.h"
#include "DoZA/DoZA/DoZASessionList.h"

using namespace DoZAFrame;

namespace {

constexpr unsigned kMaxOpenSessions = 100; // a new session is refused above this count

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
// Operation table

void DoZA_Fill_Operation_Table(DoZA_OperationTable* table)
{
    table->mdInit = MD_Init_Function;
    table->mdUpdate = MD_Update_Function;
    table->mdFinal = MD_Final_Function;
    table->symInit = Symmetric_Init_Function;
    table->symUpdate = Symmetric_Update_Function;
    table->symFinal = Symmetric_Final_Function;
    table->asymInit = ASymmetric_Init_Function;
    table->asymUpdate = ASymmetric_Update_Function;
    table->asymFinal = ASymmetric_Final_Function;
    table->signInit = Sign_Init_Function;
    table->signUpdate = Sign_Update_Function;
    table->signFinal = Sign_Final_Function;
    table->verifyInit = Verify_Init_Function;
    table->verifyUpdate = Verify_Update_Function;
    table->verifyFinal = Verify_Final_Function;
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
