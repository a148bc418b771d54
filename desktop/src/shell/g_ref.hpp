#pragma once
// Ownership of GLib/GObject values, in the manner of GRefPtr/GUniquePtr:
//
//   GRef<T>     one counted reference. adopt() takes over a reference the
//               caller already owns (a "transfer full" return); ref() takes a
//               new one; ref_sink() sinks a floating reference (new widgets).
//   GUnique<T>  sole ownership of a plain GLib allocation (g_free, GError…).
//   GErrorOut   an out-pointer for the GError** of a call.
//
// Nothing here is thread-safe beyond what GLib's own counting gives: values
// bound to the GTK main loop are made and dropped on it.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace tuq::desktop {

// How a type is counted: GObjects by default, boxed types below.
template <class T>
struct RefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
  static void ref_sink(T* p) { g_object_ref_sink(p); }
};
template <>
struct RefTraits<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
template <>
struct RefTraits<WebKitUserScript> {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
template <>
struct RefTraits<GBytes> {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct RefTraits<SoupMessageHeaders> {
  static void ref(SoupMessageHeaders* p) { soup_message_headers_ref(p); }
  static void unref(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
};

template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  // Takes over a reference the caller owns.
  [[nodiscard]] static GRef adopt(T* p) { return GRef(p); }
  // Takes a reference of its own.
  [[nodiscard]] static GRef ref(T* p) {
    if (p) RefTraits<T>::ref(p);
    return GRef(p);
  }
  // Sinks a floating reference (or takes one when it is not floating).
  [[nodiscard]] static GRef ref_sink(T* p) {
    if (p) RefTraits<T>::ref_sink(p);
    return GRef(p);
  }

  GRef(const GRef& other) : p_(other.p_) {
    if (p_) RefTraits<T>::ref(p_);
  }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) RefTraits<T>::unref(p);
  }
  // Gives the reference up to the caller.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// The deleter table of GUnique.
struct GDeleter {
  void operator()(gchar* p) const { g_free(p); }
  void operator()(GError* p) const { g_error_free(p); }
  void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
  void operator()(GUri* p) const { g_uri_unref(p); }
};

template <class T>
using GUnique = std::unique_ptr<T, GDeleter>;

// Adopts a g_free-owned string.
inline GUnique<gchar> adopt_string(gchar* s) {
  return GUnique<gchar>(s);
}

// `call(..., error.out())`; afterwards `error` holds what the call reported.
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { clear(); }

  GError** out() {
    clear();
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  // The message, or the empty text.
  std::string message() const { return error_ && error_->message ? error_->message : ""; }
  const GError* get() const { return error_; }

 private:
  void clear() {
    if (error_) g_error_free(std::exchange(error_, nullptr));
  }
  GError* error_ = nullptr;
};

}  // namespace tuq::desktop
