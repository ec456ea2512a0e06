// Whole, race-free reads and writes of the shared variables that one thread writes and
// another reads (ranges, tracked turn, stop and done flags), on their plain specified types.
#pragma once

#include <atomic>

namespace robot {

template <class T>
inline T load_shared(T &v)
{
    return std::atomic_ref<T>(v).load();
}

template <class T>
inline void store_shared(T &v, T x)
{
    std::atomic_ref<T>(v).store(x);
}

} // namespace robot
