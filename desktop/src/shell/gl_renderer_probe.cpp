/*
 * Opens a second connection to the display GDK uses, gets an EGL display for it, makes a small
 * OpenGL ES 2 context current and copies out the renderer's name. Cleanup rests on destructors and
 * their nesting: the EGL session ends inside renderer_of, before the connection under it is
 * closed. A step that fails returns nullopt, and what was made so far is released on the way out.
 */
#include "shell/gl_renderer_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>

#include <memory>

namespace tuq::desktop {
namespace {

// A connection of our own: the EGL display made on it is ours to
// terminate, where one made on GDK's connection could be the one GDK or
// WebKit initialise too.
struct XConnection {
  Display* display = nullptr;
  ~XConnection() {
    if (display) XCloseDisplay(display);
  }
};

struct WaylandConnection {
  wl_display* display = nullptr;
  ~WaylandConnection() {
    if (display) wl_display_disconnect(display);
  }
};

// The fields are filled in as the steps succeed, so the destructor undoes only what was reached.
struct EglSession {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  bool initialised = false;
  ~EglSession() {
    if (display == EGL_NO_DISPLAY) return;
    if (context != EGL_NO_CONTEXT) {
      // EGL puts off destroying a context that is still current, so it is unbound first, which
      // frees the surface from use too.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (initialised) eglTerminate(display);
    eglReleaseThread();
  }
};

// The platform is named outright, so EGL need not guess what kind of pointer native is. The
// function is an extension, hence the lookup at run time.
EGLDisplay platform_display(EGLenum platform, void* native) {
  auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get) return EGL_NO_DISPLAY;
  return get(platform, native, nullptr);
}

std::optional<std::string> renderer_of(EGLDisplay display) {
  EglSession egl;
  egl.display = display;
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  egl.initialised = true;
  // The bound API is per-thread state that decides which kind of context eglCreateContext makes,
  // so it must be set before that call.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // EGL reports success even when no config matches, so the count is checked as well.
  if (!eglChooseConfig(display, config_wanted, &config, 1, &configs) || configs < 1) {
    return std::nullopt;
  }
  const EGLint surface_size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  egl.surface = eglCreatePbufferSurface(display, config, surface_size);
  if (egl.surface == EGL_NO_SURFACE) return std::nullopt;
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  egl.context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
  if (egl.context == EGL_NO_CONTEXT) return std::nullopt;
  if (!eglMakeCurrent(display, egl.surface, egl.surface, egl.context)) return std::nullopt;
  // From the context's own library: the program links no GL.
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (!get_string) return std::nullopt;
  const unsigned char* renderer = get_string(kGlRenderer);
  if (!renderer) return std::nullopt;
  // The text belongs to the GL library; it is copied before egl's destructor takes the context
  // down.
  return std::string(reinterpret_cast<const char*>(renderer));
}

}  // namespace

std::optional<std::string> probe_gl_renderer(GdkDisplay* display) {
  if (!display) return std::nullopt;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    XConnection own{XOpenDisplay(gdk_display_get_name(display))};
    if (!own.display) return std::nullopt;
    // The result is complete and the EGL session ended before own closes the connection.
    return renderer_of(platform_display(EGL_PLATFORM_X11_KHR, own.display));
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    WaylandConnection own{wl_display_connect(gdk_display_get_name(display))};
    if (!own.display) return std::nullopt;
    return renderer_of(platform_display(EGL_PLATFORM_WAYLAND_KHR, own.display));
  }
#endif
  return std::nullopt;
}

}  // namespace tuq::desktop
