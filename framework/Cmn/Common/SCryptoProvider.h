// SCryptoProvider: the interface through which the configuration storage
// enciphers and deciphers the values that a caller stores "encoded".
//
// The base class is not abstract: an object of the base class refuses every
// operation (each returns false and does nothing). A concrete provider sets
// the readiness flag once its key is in place and refuses to work while the
// flag is false. Providers are not copyable; they are shared through
// SSharedPtr<SCryptoProvider>.
#pragma once

#include "framework/Cmn/Common/SDynamicBuffer.h"
#include "framework/Cmn/Common/SNoncopyable.h"

namespace VelmoraFramework {

class SCryptoProvider : private SNoncopyable {
public:
    SCryptoProvider();
    virtual ~SCryptoProvider();

    // Enciphers `in` into `out`. True on success.
    virtual bool encodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out);
    // Enciphers `length` bytes at `data` into `out`. True on success.
    virtual bool encodeData(const unsigned char* data, unsigned length, SDynamicBuffer<unsigned char>& out);
    // Deciphers `in` into `out`. True on success.
    virtual bool decodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out);
    // Deciphers `length` bytes at `data` into `out`. True on success.
    virtual bool decodeData(const unsigned char* data, unsigned length, SDynamicBuffer<unsigned char>& out);

    // The readiness flag: false after construction, set by a concrete
    // provider once it can work. Creators test it right after construction.
    bool isInitialized() const { return m_initialized; }

protected:
    void setInitialized(bool ready) { m_initialized = ready; }

    bool m_initialized;
};

} // namespace VelmoraFramework
