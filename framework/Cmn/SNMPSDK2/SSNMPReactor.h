// Drives the asynchronous requests of many sessions from the caller's thread: one wait on
// all their sockets per cycle, then net-snmp reads the answers or handles time-outs and
// thereby calls the sessions' callbacks.
#pragma once

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPSession;

namespace Inner {
class SSNMPReactorImpl;
} // namespace Inner

class SSNMPReactor {
public:
    SSNMPReactor();
    ~SSNMPReactor();

    unsigned getNumSessions() const;
    static unsigned GetMaxNumSessions() { return 1024; }
    // Registers the session's current library handle (once); nothing at the limit. Add only
    // open sessions, and remove them before they are closed.
    void addSession(SSNMPSession& session);
    bool removeSession(SSNMPSession& session);
    // Processes the sessions for at most `ms` milliseconds. False at once when no registered
    // session has an outstanding request; true when the budget is used up.
    bool run(unsigned ms);

private:
    SSNMPReactor(const SSNMPReactor&) = delete;
    SSNMPReactor& operator=(const SSNMPReactor&) = delete;

    Inner::SSNMPReactorImpl* m_impl;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
