#pragma once

// RAII holders for the GObject-style handles the shell keeps.
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace tev::webview::linux_gtk {

// Owns one reference of a GObject.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns.
  static GObjectPtr adopt(T* object) {
    GObjectPtr p;
    p.object_ = object;
    return p;
  }
  // Adds a reference of its own.
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  void reset() {
    if (object_) g_object_unref(object_);
    object_ = nullptr;
  }
  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// WebKitScriptMessageReply is ref-counted with its own ref/unref, not a GObject.
class ScriptReplyRef {
 public:
  explicit ScriptReplyRef(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  ScriptReplyRef(const ScriptReplyRef& other)
      : reply_(webkit_script_message_reply_ref(other.reply_)) {}
  ScriptReplyRef& operator=(const ScriptReplyRef&) = delete;
  ~ScriptReplyRef() { webkit_script_message_reply_unref(reply_); }
  [[nodiscard]] WebKitScriptMessageReply* get() const { return reply_; }

 private:
  WebKitScriptMessageReply* reply_;
};

}  // namespace tev::webview::linux_gtk
