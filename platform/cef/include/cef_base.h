#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Reference counting of the browser's script API: objects the engine holds count references and
// delete themselves at zero; CefRefPtr holds one reference.
//
// Only what every CEF a host may build with offers is declared here: CefRefPtr is an alias (so it
// cannot be forward-declared as a class), converts to a raw pointer only through get(), tests for
// null only explicitly and converts to another CefRefPtr only from derived to base.

class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // True when this release deleted the object.
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() {}
};

template <class T>
class scoped_refptr {
    // Conversions go only where the raw pointers convert (derived to base).
    template <class U>
    using IfConvertible = std::enable_if_t<std::is_convertible<U*, T*>::value>;

public:
    using element_type = T;

    scoped_refptr() = default;
    scoped_refptr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    scoped_refptr(T* p) : m_ptr(p) {  // NOLINT(google-explicit-constructor)
        if (m_ptr) m_ptr->AddRef();
    }
    scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.m_ptr) {}
    template <class U, class = IfConvertible<U>>
    scoped_refptr(const scoped_refptr<U>& other) : scoped_refptr(other.get()) {}  // NOLINT
    scoped_refptr(scoped_refptr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <class U, class = IfConvertible<U>>
    scoped_refptr(scoped_refptr<U>&& other) noexcept  // NOLINT(google-explicit-constructor)
        : m_ptr(other.m_ptr) {
        other.m_ptr = nullptr;
    }
    ~scoped_refptr() {
        if (m_ptr) m_ptr->Release();
    }

    scoped_refptr& operator=(std::nullptr_t) {
        scoped_refptr().swap(*this);
        return *this;
    }
    scoped_refptr& operator=(T* p) { return *this = scoped_refptr(p); }
    // By value: copy and move assignment alike, safe against self-assignment and against p being
    // kept alive only by the old reference.
    scoped_refptr& operator=(scoped_refptr other) noexcept {
        swap(other);
        return *this;
    }
    template <class U, class = IfConvertible<U>>
    scoped_refptr& operator=(const scoped_refptr<U>& other) {
        return *this = scoped_refptr(other);
    }

    void swap(scoped_refptr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    template <class U>
    friend class scoped_refptr;

    T* m_ptr = nullptr;
};

template <class T, class U>
bool operator==(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
    return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
    return !(a == b);
}
template <class T, class U>
bool operator==(const scoped_refptr<T>& a, const U* b) {
    return a.get() == b;
}
template <class T, class U>
bool operator==(const T* a, const scoped_refptr<U>& b) {
    return a == b.get();
}
template <class T, class U>
bool operator!=(const scoped_refptr<T>& a, const U* b) {
    return !(a == b);
}
template <class T, class U>
bool operator!=(const T* a, const scoped_refptr<U>& b) {
    return !(a == b);
}
template <class T>
bool operator==(const scoped_refptr<T>& a, std::nullptr_t) {
    return !a;
}
template <class T>
bool operator==(std::nullptr_t, const scoped_refptr<T>& b) {
    return !b;
}
template <class T>
bool operator!=(const scoped_refptr<T>& a, std::nullptr_t) {
    return static_cast<bool>(a);
}
template <class T>
bool operator!=(std::nullptr_t, const scoped_refptr<T>& b) {
    return static_cast<bool>(b);
}

template <class T>
using CefRefPtr = scoped_refptr<T>;
