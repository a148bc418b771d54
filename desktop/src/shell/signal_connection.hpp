#pragma once
// One signal handler, disconnected when this object goes. It keeps its
// instance alive, so the disconnect never meets a finalised object; owners
// declare their connections after the objects their handlers use, so the
// connections go first.

#include <glib-object.h>

#include <utility>

namespace tuq::desktop {

class SignalConnection {
 public:
  SignalConnection() = default;
  // `handler` is a C callback with the signal's signature and `data` last.
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : instance_(instance ? g_object_ref(instance) : nullptr),
        id_(instance ? g_signal_connect(instance, signal, handler, data) : 0) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_) {
      if (id_ != 0 && g_signal_handler_is_connected(instance_, id_)) {
        g_signal_handler_disconnect(instance_, id_);
      }
      g_object_unref(std::exchange(instance_, nullptr));
      id_ = 0;
    }
  }
  bool connected() const { return id_ != 0; }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace tuq::desktop
