/*
 * Wraps one pthread mutex made with default attributes; it must be unlocked before the destructor
 * runs.
 */
#include "framework/Cmn/Common/SMutex.h"

namespace VelmoraFramework {

SMutex::SMutex()
{
    pthread_mutex_init(&m_mutex, nullptr);
}

SMutex::~SMutex()
{
    pthread_mutex_destroy(&m_mutex);
}

void SMutex::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void SMutex::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

} // namespace VelmoraFramework
