/*
 * Waits on the sockets of all registered net-snmp sessions together and has the library read
 * answers or handle time-outs for them, in the thread that calls run. The shared state is a set of
 * raw session handles, edited by addSession and removeSession. A cycle collects the descriptors
 * and the nearest deadline, waits in select, then dispatches to a copy of the handles, since
 * callbacks may change the set. The loop ends when nothing is outstanding, the wait fails or the
 * budget is spent.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cerrno>
#include <new>
#include <set>
#include <vector>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/Common/SThread.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

class SSNMPReactorImpl {
public:
    // Borrowed library handles, not owned. As a set it holds a handle once, so a session added
    // twice is dispatched once per cycle.
    std::set<void*> handles;

    bool run(unsigned ms);
};

namespace {

// A descriptor set of any size, so sockets numbered 1024 and above are safe.
class LargeFdSet {
public:
    LargeFdSet() { netsnmp_large_fd_set_init(&m_set, FD_SETSIZE); }
    ~LargeFdSet() { netsnmp_large_fd_set_cleanup(&m_set); }
    netsnmp_large_fd_set* get() { return &m_set; }

private:
    netsnmp_large_fd_set m_set;
};

bool Earlier(const timeval& a, const timeval& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

} // namespace

// With ms 0 this polls the sockets once without waiting, dispatches, and returns true.
bool SSNMPReactorImpl::run(unsigned ms)
{
    SElapser stopwatch;
    unsigned remaining = ms;
    LargeFdSet readSet;
    for (;;) {
        timeval cycle;
        // Splits milliseconds into timeval parts: 2500 gives 2 s and 500000 us.
        cycle.tv_sec = remaining / 1000;
        cycle.tv_usec = (remaining % 1000) * 1000;
        NETSNMP_LARGE_FD_ZERO(readSet.get());
        int descriptors = 0;
        bool allIdle = true;
        {
            SNetSNMPLock lock;
            for (void* handle : handles) {
                // A copy, because the library may shorten the value it is given. With block 0 on
                // entry it treats the value as an upper limit, and it sets block to 1 when the
                // session awaits no answer.
                timeval sessionTimeout = cycle;
                int block = 0;
                int count = 0;
                snmp_sess_select_info2_flags(handle, &count, readSet.get(), &sessionTimeout, &block,
                                             NETSNMP_SELECT_NOALARMS);
                // The count is the highest descriptor plus one, as select expects, so the maximum
                // over the sessions covers them all.
                if (count > descriptors) descriptors = count;
                if (block) continue; // nothing outstanding
                allIdle = false;
                if (Earlier(sessionTimeout, cycle)) cycle = sessionTimeout;
            }
        }
        if (allIdle) {
            return false;
        }
        const int ready = netsnmp_large_fd_set_select(descriptors, readSet.get(), nullptr, nullptr, &cycle);
        if (ready < 0) {
            const int error = errno; // before the logger can change it
            SNMP2_ERROR("[ERROR] Inner::SSNMPReactorImpl::run: select error: %d", error);
            const unsigned elapsed = stopwatch.elapsed();
            // Sleeping out the budget keeps a caller that loops on run from spinning while select
            // keeps failing.
            if (elapsed < ms) SThread::Sleep(ms - elapsed);
            return true;
        }
        const std::vector<void*> copy(handles.begin(), handles.end());
        {
            SNetSNMPLock lock;
            for (void* handle : copy) {
                // A callback of this cycle may have removed (and closed) a session.
                if (handles.find(handle) == handles.end()) continue;
                // Sessions that callbacks close here are closed when the library is done
                // with them, and leave this reactor.
                std::vector<void*> closed;
                {
                    SDispatchScope dispatch(handle, &closed);
                    // A read ignores a session whose socket is not ready. Time-outs wait for a
                    // cycle without input; a deadline that has passed by then makes the next
                    // select return at once.
                    if (ready > 0) {
                        snmp_sess_read2(handle, readSet.get());
                    } else {
                        snmp_sess_timeout(handle);
                    }
                }
                for (void* gone : closed) {
                    // Makes the lookup above skip a closed session that comes later in the copy,
                    // and keeps its handle out of the next cycle.
                    handles.erase(gone);
                }
            }
        }
        const unsigned elapsed = stopwatch.elapsed();
        // Tested before the subtraction, so remaining stays above zero: 1000 ms with 400 elapsed
        // leaves 600.
        if (elapsed >= ms) {
            return true;
        }
        remaining = ms - elapsed;
    }
}

} // namespace Inner

// If the allocation fails, m_impl is null: the reactor then counts 0 sessions, ignores additions,
// and run returns false.
SSNMPReactor::SSNMPReactor() : m_impl(new (std::nothrow) Inner::SSNMPReactorImpl) {}

SSNMPReactor::~SSNMPReactor()
{
    delete m_impl;
}

unsigned SSNMPReactor::getNumSessions() const
{
    return m_impl ? static_cast<unsigned>(m_impl->handles.size()) : 0;
}

void SSNMPReactor::addSession(SSNMPSession& session)
{
    if (m_impl == nullptr || session.handle() == nullptr || m_impl->handles.size() >= GetMaxNumSessions()) {
        return;
    }
    m_impl->handles.insert(session.handle());
}

bool SSNMPReactor::removeSession(SSNMPSession& session)
{
    // Searches by the handle the session has now, so it must still be the one that was added.
    return m_impl != nullptr && session.handle() != nullptr && m_impl->handles.erase(session.handle()) > 0;
}

bool SSNMPReactor::run(unsigned ms)
{
    return m_impl != nullptr && m_impl->run(ms);
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
