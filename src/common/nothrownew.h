#pragma once

#include <memory>
#include <new>
#include <utility>

namespace orriscore {

// An owner of a new T, or an empty one when memory runs out: nothing is thrown, as no exception may
// leave the library.
template <typename T, typename... Args>
std::unique_ptr<T> makeUniqueNoThrow(Args&&... args) {
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace orriscore
