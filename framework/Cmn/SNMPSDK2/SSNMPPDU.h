// Variable-binding lists and PDUs over net-snmp's netsnmp_variable_list and netsnmp_pdu.
// A list or PDU either owns its library data or only views data that belongs to someone
// else (a PDU that net-snmp hands to a callback); a view never frees what it views.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPVarBindList {
public:
    typedef std::pair<SSNMPOid, SSNMPValue> value_type;

    class const_iterator;

    // Shared part of both iterators: the current library node and a cache of its binding.
    class IteratorBase {
    public:
        bool operator==(const IteratorBase& other) const { return m_node == other.m_node; }
        bool operator!=(const IteratorBase& other) const { return m_node != other.m_node; }
        // The library's text of the value (quick-print style); empty at the end.
        TVFString<char> toDisplayString() const;

    protected:
        IteratorBase() : m_node(nullptr), m_cached(false) {}
        explicit IteratorBase(void* node) : m_node(node), m_cached(false) {}
        IteratorBase(const IteratorBase& other) : m_node(other.m_node), m_cached(false) {}
        IteratorBase& operator=(const IteratorBase& other)
        {
            m_node = other.m_node;
            m_cached = false;
            return *this;
        }
        void advance();
        const value_type& cached() const;

        void* m_node;
        mutable value_type m_cache;
        mutable bool m_cached;

        friend class SSNMPVarBindList;
    };

    class iterator : public IteratorBase {
    public:
        iterator() {}
        iterator(const iterator& other) : IteratorBase(other) {}
        iterator& operator=(const iterator& other)
        {
            IteratorBase::operator=(other);
            return *this;
        }
        iterator& operator++()
        {
            advance();
            return *this;
        }
        iterator operator++(int)
        {
            iterator old(*this);
            advance();
            return old;
        }
        const value_type& operator*() const { return cached(); }
        const value_type* operator->() const { return &cached(); }

        // Replace the node's name, value, or both; nothing at the end.
        void setOid(const SSNMPOid& oid);
        void setValue(const SSNMPValue& value);
        void set(const value_type& binding)
        {
            setOid(binding.first);
            setValue(binding.second);
        }

    private:
        explicit iterator(void* node) : IteratorBase(node) {}
        friend class SSNMPVarBindList;
    };

    class const_iterator : public IteratorBase {
    public:
        const_iterator() {}
        const_iterator(const const_iterator& other) : IteratorBase(other) {}
        const_iterator(const iterator& other) : IteratorBase(other) {}
        const_iterator& operator=(const const_iterator& other)
        {
            IteratorBase::operator=(other);
            return *this;
        }
        const_iterator& operator++()
        {
            advance();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old(*this);
            advance();
            return old;
        }
        const value_type& operator*() const { return cached(); }
        const value_type* operator->() const { return &cached(); }

    private:
        explicit const_iterator(void* node) : IteratorBase(node) {}
        friend class SSNMPVarBindList;
    };

    SSNMPVarBindList();
    // A deep copy; the copy always owns.
    SSNMPVarBindList(const SSNMPVarBindList& other);
    SSNMPVarBindList& operator=(const SSNMPVarBindList& other);
    ~SSNMPVarBindList();

    unsigned size() const;
    bool empty() const { return head() == nullptr; }
    iterator begin() { return iterator(head()); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(head()); }
    const_iterator end() const { return const_iterator(); }

    // An owning list frees its bindings; a view only lets go of the list it viewed.
    void clear();
    // View someone else's list head (a library PDU's `variables`).
    void setNoOwn(void** head);
    bool owns() const { return m_owns; }

    void push_back(const SSNMPOid& oid, const SSNMPValue& value);
    void push_back(const value_type& binding) { push_back(binding.first, binding.second); }

    std::map<SSNMPOid, SSNMPValue> toMap() const;
    std::vector<value_type> toVector() const;

    // The library's list head (null when empty).
    void* head() const;

private:
    void swap(SSNMPVarBindList& other);
    void** headSlot() const;

    void* m_slot;
    bool m_owns;
};

class SSNMPPDU {
public:
    enum Type { TypeUnknown = 0, TypeGet = 1, TypeGetNext = 2, TypeResponse = 3, TypeSet = 4, TypeGetBulk = 5 };

    enum ErrorStatus {
        noError = 0,
        unknownError = 1,
        tooBig = 2,
        noSuchName = 3,
        badValue = 4,
        readOnly = 5,
        genErr = 6,
        noAccess = 7,
        wrongType = 8,
        wrongLength = 9,
        wrongEncoding = 10,
        wrongValue = 11,
        noCreation = 12,
        inconsistentValue = 13,
        resourceUnavailable = 14,
        commitFailed = 15,
        undoFailed = 16,
        authorizationError = 17,
        notWritable = 18,
        inconsistentName = 19
    };

    // An invalid PDU.
    SSNMPPDU();
    // A new library PDU of the type, owned.
    explicit SSNMPPDU(Type type);
    // Views a library PDU without owning it (PDUs that net-snmp hands to a callback).
    explicit SSNMPPDU(void* pdu);
    SSNMPPDU(const SSNMPPDU& other);
    SSNMPPDU& operator=(const SSNMPPDU& other);
    ~SSNMPPDU();

    bool valid() const { return m_pdu != nullptr; }
    bool owns() const { return m_owns; }
    Type getType() const;
    unsigned getRequestId() const;
    ErrorStatus getErrorStatus() const;
    unsigned getErrorIndex() const;
    unsigned getNonRepeaters() const;
    unsigned getMaxRepetitions() const;
    void setNonRepeaters(unsigned value);
    void setMaxRepetitions(unsigned value);
    // The sender of a received PDU.
    bool getRemoteEndpoint(NetSDK::SEndpoint& out) const;

    void addOid(const SSNMPOid& oid, const SSNMPValue& value);
    std::map<SSNMPOid, SSNMPValue> getVarBindMap() const;
    SSNMPValue getValue(const SSNMPOid& oid) const;
    void setVarBindList(const SSNMPVarBindList& list);
    const SSNMPVarBindList& getVarBindList() const { return m_list; }
    SSNMPVarBindList::const_iterator begin() const { return m_list.begin(); }
    SSNMPVarBindList::const_iterator end() const { return m_list.end(); }

    void reset();
    // Take ownership of a library PDU.
    void attachPDU(void* pdu);
    // A copy of this PDU under `type` without the binding named by the error index.
    bool fix(Type type, SSNMPPDU& out) const;

    // The library PDU (null when invalid).
    void* raw() const { return m_pdu; }

private:
    void* m_pdu;
    bool m_owns;
    SSNMPVarBindList m_list;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
