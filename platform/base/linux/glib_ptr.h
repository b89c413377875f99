#pragma once

// Owning pointers for the GLib handles the platform layers hold. Only for platform .cpp files
// that already build against GLib.
#include <glib-object.h>

#include <memory>

namespace tev::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct MainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Owns one reference of a GObject (or of a GObject interface such as GAsyncResult).
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

}  // namespace tev::glib
