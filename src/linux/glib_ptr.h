// Owners for the GLib and GTK objects the Linux back-end holds: a GObject
// reference (g_object_unref), a GError (g_error_free) and a string or
// array of GLib's allocator (g_free), each released when its owner goes,
// on every path. Header-only.
#pragma once

#include <glib-object.h>

#include <memory>

namespace sayvel::glib_ptr {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// One reference to a GObject (a pixbuf, a notification, a CSS provider, a
// sunk floating widget, ...).
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Free {
  void operator()(gpointer data) const { g_free(data); }
};
template <typename T>
using FreePtr = std::unique_ptr<T, Free>;

// Hands a GError** to a GLib call and takes what it stores:
//   glib_ptr::ErrorPtr error;
//   call(..., glib_ptr::ErrorOut(error));
class ErrorOut {
 public:
  explicit ErrorOut(ErrorPtr& owner) : owner_(owner) {}
  ~ErrorOut() { owner_.reset(raw_); }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  ErrorPtr& owner_;
  GError* raw_ = nullptr;
};

}  // namespace sayvel::glib_ptr
