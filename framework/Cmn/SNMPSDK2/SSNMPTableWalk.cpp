#include "framework/Cmn/SNMPSDK2/SSNMPTableWalk.h"

#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

void SSNMPSimpleTableWalk::startRequest(const std::vector<SSNMPOid>& columns, std::vector<SSNMPOid>& requestOids,
                                        unsigned maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex)
{
    m_column_oids = columns;
    m_max_rows = maxRows;
    m_start_index = startIndex;
    m_end_index = endIndex;
    m_rows_reported = 0;
    m_request_oids.clear();
    m_request_oids.reserve(columns.size());
    for (const SSNMPOid& column : columns) {
        m_request_oids.push_back(column + startIndex);
    }
    requestOids = m_request_oids;
}

void SSNMPSimpleTableWalk::processResponse(const SSNMPVarBindList::const_iterator& begin,
                                           const SSNMPVarBindList::const_iterator& end, SCallback& callback,
                                           std::vector<SSNMPOid>& requestOids)
{
    requestOids.clear();
    const size_t columns = m_column_oids.size();
    // A binding answers column i when it lies inside the column, beyond the OID asked for the
    // column in this request (an agent that does not move forward ends the column), and is
    // no exception.
    auto answers = [this](size_t i, const SSNMPVarBindList::value_type& binding) {
        return binding.first.startsWith(m_column_oids[i]) && binding.first > m_request_oids[i] &&
               !binding.second.isException();
    };

    // The row: the smallest index any column answered with.
    SSNMPOid rowIndex;
    bool haveRow = false;
    SSNMPVarBindList::const_iterator it = begin;
    size_t i = 0;
    for (; i < columns && it != end; ++i, ++it) {
        const SSNMPVarBindList::value_type& binding = *it;
        if (!answers(i, binding)) {
            continue;
        }
        SSNMPOid candidate(binding.first, m_column_oids[i].length());
        if (!haveRow || candidate < rowIndex) {
            rowIndex = candidate;
            haveRow = true;
        }
    }
    if (i < columns || it != end) {
        SNMP2_LOG(Logger::LL_ERROR,
                  "SSNMPSimpleTableWalk::processResponse: m_column_oids/response varbind list size mismatch");
    }
    if (!haveRow) {
        SNMP2_LOG(Logger::LL_DEBUG, "SSNMPSimpleTableWalk::processResponse: no row id, done");
        callback.onFinish();
        return;
    }

    // The row's values; a column whose next entry lies in a later row is asked again from
    // where it stood.
    std::vector<SSNMPOid> columnsLeft, requestsLeft;
    std::map<SSNMPOid, SSNMPValue> row;
    it = begin;
    for (i = 0; i < columns && it != end; ++i, ++it) {
        const SSNMPVarBindList::value_type& binding = *it;
        if (!answers(i, binding)) {
            continue; // the column has ended
        }
        columnsLeft.push_back(m_column_oids[i]);
        if (SSNMPOid(binding.first, m_column_oids[i].length()) == rowIndex) {
            row[m_column_oids[i]] = binding.second;
            requestsLeft.push_back(binding.first);
        } else {
            requestsLeft.push_back(m_request_oids[i]);
        }
    }
    m_column_oids.swap(columnsLeft);
    m_request_oids.swap(requestsLeft);

    if (m_column_oids.empty()) {
        callback.onFinish();
        return;
    }
    if (callback.onRow(rowIndex, row)) {
        callback.onFinish();
        return;
    }
    if (m_max_rows != 0 && ++m_rows_reported >= m_max_rows) {
        callback.onFinish();
        return;
    }
    if (m_end_index.length() != 0 && rowIndex >= m_end_index) {
        callback.onFinish();
        return;
    }
    requestOids = m_request_oids;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
