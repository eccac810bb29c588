#pragma once

// Reference counting of the browser's script API: objects the engine holds count references and delete
// themselves at zero; CefRefPtr holds one reference.

#if defined(_WIN32)
#define ORRISCEF_EXPORT __declspec(dllimport)
#else
#define ORRISCEF_EXPORT __attribute__((visibility("default")))
#endif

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
class CefRefPtr {
public:
    CefRefPtr() : m_ptr(nullptr) {}
    CefRefPtr(decltype(nullptr)) : m_ptr(nullptr) {}
    CefRefPtr(T* p) : m_ptr(p) {
        if (m_ptr) m_ptr->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.m_ptr) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    CefRefPtr(CefRefPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ~CefRefPtr() {
        if (m_ptr) m_ptr->Release();
    }

    CefRefPtr& operator=(T* p) {
        // Take the new reference first: p may be kept alive only by the old one.
        if (p) p->AddRef();
        T* old = m_ptr;
        m_ptr = p;
        if (old) old->Release();
        return *this;
    }
    CefRefPtr& operator=(const CefRefPtr& other) { return *this = other.m_ptr; }
    CefRefPtr& operator=(CefRefPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old) old->Release();
        }
        return *this;
    }
    template <class U>
    CefRefPtr& operator=(const CefRefPtr<U>& other) {
        return *this = other.get();
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    operator T*() const { return m_ptr; }

private:
    T* m_ptr;
};
