// Reference-counted shared pointer of the framework.
//
// SSharedPtr<T> holds an object and a control block (SSPCountedBase). The
// control block keeps a 64-bit use count (number of owners) and a 64-bit weak
// count (1 while any owner exists, plus one per weak reference). The object is
// destroyed when the use count drops to zero; the block itself is freed when
// the weak count drops to zero as well.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_SSHAREDPTR_H
#define VELMORA_FRAMEWORK_CMN_COMMON_SSHAREDPTR_H

#include <atomic>
#include <cstdint>
#include <new>

namespace VelmoraFramework {

// Control block of a shared pointer. All count changes are atomic
// read-modify-writes with full barriers.
class SSPCountedBase {
public:
    SSPCountedBase() : m_useCount(1), m_weakCount(1) {}
    virtual ~SSPCountedBase() {}

    // Destroys the owned object.
    virtual void dispose() = 0;

    void addRef() { m_useCount.fetch_add(1, std::memory_order_seq_cst); }

    void release()
    {
        if (m_useCount.fetch_sub(1, std::memory_order_seq_cst) - 1 == 0) {
            dispose();
            weakRelease();
        }
    }

    void weakAddRef() { m_weakCount.fetch_add(1, std::memory_order_seq_cst); }

    void weakRelease()
    {
        if (m_weakCount.fetch_sub(1, std::memory_order_seq_cst) - 1 == 0) {
            delete this;
        }
    }

    // Turns a weak reference into a use; false once the object is gone.
    bool addRefLock()
    {
        int64_t count = m_useCount.load(std::memory_order_seq_cst);
        for (;;) {
            if (count == 0) {
                return false;
            }
            if (m_useCount.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst)) {
                return true;
            }
        }
    }

    int64_t getUseCount() const { return m_useCount.load(std::memory_order_seq_cst); }
    int64_t getWeakCount() const { return m_weakCount.load(std::memory_order_seq_cst); }

    SSPCountedBase(const SSPCountedBase&) = delete;
    SSPCountedBase& operator=(const SSPCountedBase&) = delete;

private:
    std::atomic<int64_t> m_useCount;
    std::atomic<int64_t> m_weakCount;
};

// Control block owning an object of type T (deleted through its static type).
template <class T>
class SSPCountedImpl : public SSPCountedBase {
public:
    explicit SSPCountedImpl(T* p) : m_ptr(p) {}
    void dispose() override { delete m_ptr; }

private:
    T* m_ptr;
};

// Hook through which a type could learn its own owner; this catch-all does nothing.
inline int SPEnableSharedFromThis(...)
{
    return 0;
}

template <class T>
class SSharedPtr {
    typedef void (SSharedPtr::*unspecified_bool_type)() const;

public:
    typedef T element_type;

    SSharedPtr() : m_ptr(nullptr), m_counted(nullptr) {}

    // Takes ownership of a new object. A null object gives an empty pointer.
    // If the control block cannot be allocated the object is deleted and the
    // pointer stays empty.
    template <class Y>
    explicit SSharedPtr(Y* p) : m_ptr(nullptr), m_counted(nullptr)
    {
        if (p != nullptr) {
            m_counted = new (std::nothrow) SSPCountedImpl<Y>(p);
            if (m_counted == nullptr) {
                delete p;
                return;
            }
            m_ptr = p;
        }
        SPEnableSharedFromThis(this, p, p);
    }

    SSharedPtr(const SSharedPtr& other) : m_ptr(other.m_ptr), m_counted(other.m_counted)
    {
        if (m_counted != nullptr) {
            m_counted->addRef();
        }
    }

    template <class Y>
    SSharedPtr(const SSharedPtr<Y>& other) : m_ptr(other.m_ptr), m_counted(other.m_counted)
    {
        if (m_counted != nullptr) {
            m_counted->addRef();
        }
    }

    ~SSharedPtr()
    {
        if (m_counted != nullptr) {
            m_counted->release();
        }
    }

    SSharedPtr& operator=(const SSharedPtr& other)
    {
        SSharedPtr copy(other);
        swap(copy);
        return *this;
    }

    template <class Y>
    SSharedPtr& operator=(const SSharedPtr<Y>& other)
    {
        SSharedPtr copy(other);
        swap(copy);
        return *this;
    }

    void swap(SSharedPtr& other)
    {
        T* p = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = p;
        SSPCountedBase* c = m_counted;
        m_counted = other.m_counted;
        other.m_counted = c;
    }

    void reset()
    {
        SSharedPtr empty;
        swap(empty);
    }

    template <class Y>
    void reset(Y* p)
    {
        SSharedPtr fresh(p);
        swap(fresh);
    }

    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }

    // The control block (null exactly when the pointer is empty).
    SSPCountedBase* getCounted() const { return m_counted; }
    // Number of owners; 0 for an empty pointer.
    int64_t useCount() const { return m_counted != nullptr ? m_counted->getUseCount() : 0; }

    void unspecified_bool_true() const {}
    operator unspecified_bool_type() const { return m_ptr != nullptr ? &SSharedPtr::unspecified_bool_true : nullptr; }

private:
    template <class Y>
    friend class SSharedPtr;

    T* m_ptr;
    SSPCountedBase* m_counted;
};

template <class T, class U>
inline bool operator==(const SSharedPtr<T>& a, const SSharedPtr<U>& b)
{
    return a.get() == b.get();
}

template <class T, class U>
inline bool operator!=(const SSharedPtr<T>& a, const SSharedPtr<U>& b)
{
    return a.get() != b.get();
}

} // namespace VelmoraFramework

#endif
