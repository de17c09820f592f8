#pragma once

// Ownership of GLib and GObject values. Logic code holds references through these wrappers
// and never calls g_object_unref or g_free by hand.

#include <glib-object.h>
#include <memory>
#include <utility>

namespace velmo::shell {

// A strong reference to a GObject. Constructing from a raw pointer takes a new reference and
// sinks a floating one; adopt() takes over a reference that a transfer-full call returned.
template <typename T> class GRef {
public:
    GRef() = default;
    explicit GRef(T* object) : m_ptr(object) {
        if (m_ptr)
            g_object_ref_sink(m_ptr);
    }
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr)
            g_object_unref(m_ptr);
    }

    static GRef adopt(T* object) {
        GRef ref;
        ref.m_ptr = object;
        return ref;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset() { GRef().swap(*this); }
    void swap(GRef& other) noexcept { std::swap(m_ptr, other.m_ptr); }

private:
    T* m_ptr = nullptr;
};

template <typename T> GRef<T> adopt(T* object) {
    return GRef<T>::adopt(object);
}

// Values released with a plain free function: g_free'd strings, GBytes, GVariant, boxed WebKit
// types and the like.
template <typename T, void (*Free)(T*)> struct FreeWith {
    void operator()(T* value) const { Free(value); }
};
template <typename T, void (*Free)(T*)> using GUnique = std::unique_ptr<T, FreeWith<T, Free>>;

// For a transfer-full out-parameter such as a GError**: `call(..., out(error))` drops what
// `owner` held and gives it what the callee stored, at the end of the full expression. Not for
// the variable arguments of g_variant_get and the like, which take no conversion.
template <typename T, typename Deleter> class OutParam {
public:
    explicit OutParam(std::unique_ptr<T, Deleter>& owner) : m_owner(owner) { m_owner.reset(); }
    OutParam(const OutParam&) = delete;
    OutParam& operator=(const OutParam&) = delete;
    ~OutParam() { m_owner.reset(m_value); }
    operator T**() { return &m_value; }

private:
    std::unique_ptr<T, Deleter>& m_owner;
    T* m_value = nullptr;
};

template <typename T, typename Deleter>
OutParam<T, Deleter> out(std::unique_ptr<T, Deleter>& owner) {
    return OutParam<T, Deleter>(owner);
}

inline void freeChars(char* text) {
    g_free(text);
}
using GCharPtr = GUnique<char, freeChars>;
using GBytesPtr = GUnique<GBytes, g_bytes_unref>;
using GVariantPtr = GUnique<GVariant, g_variant_unref>;
using GErrorPtr = GUnique<GError, g_error_free>;

} // namespace velmo::shell
