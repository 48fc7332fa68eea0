#pragma once

namespace UtilsNS {

// An object of the calling thread's own, made on the thread's first call and kept for the
// thread's life (the threads that call it live as long as the process). Unlike a thread_local
// object it registers no destructor with the C library, which ends the process when it has
// no memory to register one. Tag tells apart objects of one type. Throws what new throws.
template <typename T, typename Tag = T> T &perThread()
{
    thread_local T *object = nullptr;
    if (!object)
        object = new T;
    return *object;
}

} // namespace UtilsNS
