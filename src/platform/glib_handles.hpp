// Owning handles for the GLib and GObject values the program holds, one small wrapper per kind.
// Included only by .cpp files: it brings in the GLib headers.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace qb::glib {

// Drops a GObject reference.
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
// One owned reference to a GObject of any class.
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;
// Adopts a reference the caller already owns (a "transfer full" return value).
template <class T>
Object<T> adopt(T* p) { return Object<T>(p); }
// Takes a new reference to an object someone else owns.
template <class T>
Object<T> retain(T* p) { return Object<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

// An owned GError; pass out() where GLib wants a GError**.
class Error {
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    GError** out() { return &raw_; }
    ~Error() { if (raw_) g_error_free(raw_); }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
    const GError* get() const { return raw_; }

private:
    GError* raw_ = nullptr;
};

// Frees a string GLib allocated.
struct CharFree {
    void operator()(gchar* s) const { g_free(s); }
};
// An owned GLib string.
using Chars = std::unique_ptr<gchar, CharFree>;

// Drops a GVariant reference.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
// One owned reference to a GVariant.
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Drops a GBytes reference.
struct BytesUnref {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
// One owned reference to a GBytes.
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

}  // namespace qb::glib
