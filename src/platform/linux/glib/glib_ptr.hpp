#pragma once
// Owning handles for GLib and GObject references, so every path out of a scope lets go of them.

#include <memory>

#include <glib-object.h>

namespace quillmere {

template <auto unref>
struct GlibUnref {
  template <class T>
  void operator()(T* pointer) const {
    unref(pointer);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GlibUnref<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, GlibUnref<g_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GlibUnref<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GlibUnref<g_variant_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, GlibUnref<g_hash_table_unref>>;

}  // namespace quillmere
