// Reads an SNMP table row by row with GETNEXT requests over a set of columns in parallel.
// The walk sends nothing itself: it names the OIDs of the next request and interprets the
// bindings of each response, one row at a time. Sparse tables come out right: a column that
// has run ahead of the current row is asked again from where it stood.
#pragma once

#include <map>
#include <vector>

#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPTableWalk {
public:
    // Implemented by the walk's user.
    class SCallback {
    public:
        virtual ~SCallback() {}
        // One row: its index (the OID suffix after the column) and the values found in it,
        // keyed by column. True stops the walk.
        virtual bool onRow(const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) = 0;
        // Called once when the walk ends.
        virtual void onFinish() = 0;
    };

    virtual ~SSNMPTableWalk() {}
    // Starts a walk over `columns` from `startIndex` (empty: the first row) up to `endIndex`
    // (empty: no end) and at most `maxRows` rows (0: no limit); `requestOids` receives the
    // OIDs of the first GETNEXT.
    virtual void startRequest(const std::vector<SSNMPOid>& columns, std::vector<SSNMPOid>& requestOids,
                              unsigned maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex) = 0;
    // Interprets the bindings answering the last request OIDs, one to one and in order, and
    // leaves the next request's OIDs in `requestOids`, or none once the walk has ended.
    virtual void processResponse(const SSNMPVarBindList::const_iterator& begin,
                                 const SSNMPVarBindList::const_iterator& end, SCallback& callback,
                                 std::vector<SSNMPOid>& requestOids) = 0;
};

class SSNMPSimpleTableWalk : public SSNMPTableWalk {
public:
    SSNMPSimpleTableWalk() : m_max_rows(0), m_rows_reported(0) {}

    void startRequest(const std::vector<SSNMPOid>& columns, std::vector<SSNMPOid>& requestOids, unsigned maxRows,
                      const SSNMPOid& startIndex, const SSNMPOid& endIndex) override;
    void processResponse(const SSNMPVarBindList::const_iterator& begin, const SSNMPVarBindList::const_iterator& end,
                         SCallback& callback, std::vector<SSNMPOid>& requestOids) override;

private:
    // The columns still walked, in the caller's order, and what the next GETNEXT asks for
    // each of them (entry i belongs to column i).
    std::vector<SSNMPOid> m_column_oids;
    std::vector<SSNMPOid> m_request_oids;
    unsigned m_max_rows;
    SSNMPOid m_start_index;
    SSNMPOid m_end_index;
    unsigned m_rows_reported;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
