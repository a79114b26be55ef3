#pragma once
// The list of open sessions (DoZAFrame.cpp), shared with the calls that start
// and stop the library and open and close sessions (DoZALibrary.cpp): a head
// node made by C_Initialize, then one node per open session in the order the
// sessions were opened.
#include "DoZA/DoZA/DoZAInternal.h"

namespace DoZAFrame {

struct SessionNode {
    SessionNode* next;
    SessionNode* prev;
    DoZA_Session* session;
    unsigned handle;
};

extern SessionNode* g_head;

// Holds the lock of the list's links while it lives.
class ListLock {
public:
    ListLock();
    ~ListLock();
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

// Frees a session, its engine context and its engine package (releasing the
// running operation).
void freeSession(DoZA_Session* session);
// Takes every session off the list, then frees them.
void freeAllSessions();

} // namespace DoZAFrame
