#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wayland-client.h>

#include "platform/linux/backends.h"
#include "platform/linux/common.h"
#include "presentation-time-client-protocol.h"
#include "timing/timing.h"
#include "xdg-shell-client-protocol.h"

// A Wayland compositor, through the presentation-time protocol. The probe owns a small window
// and commits a new buffer on every pass, with a frame callback and a presentation feedback:
// the frame callback is the compositor saying it has done its pass, and each `presented`
// event the time a frame reached the screen, on the clock the compositor names.
namespace {

constexpr int surfaceSize = 32;
constexpr int bytesPerPixel = 4;
constexpr int bufferBytes = surfaceSize * surfaceSize * bytesPerPixel;

// Everything the connection holds; it lives as long as the process.
struct Connection {
  std::string name;  // where the compositor was found, for messages
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wp_presentation* presentation = nullptr;
  clockid_t clock = CLOCK_MONOTONIC;
  bool clockKnown = false;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
  wl_buffer* buffers[2] = {};
  unsigned commits = 0;
  bool frameDone = false;
  bool presentedAny = false;
  std::uint64_t newestPresentedNs = 0;
  QuietPasses quiet;
};

Connection connection;

[[noreturn]] void compositorGone() {
  const int error = wl_display_get_error(connection.display);
  endWithMessage("the Wayland compositor at %s has gone (%s)", connection.name.c_str(),
                 std::strerror(error != 0 ? error : EPIPE));
}

void onGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    connection.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    connection.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    connection.wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  } else if (std::strcmp(interface, wp_presentation_interface.name) == 0) {
    connection.presentation = static_cast<wp_presentation*>(
        wl_registry_bind(registry, name, &wp_presentation_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

void onClockId(void*, wp_presentation*, std::uint32_t clock) {
  connection.clock = static_cast<clockid_t>(clock);
  connection.clockKnown = true;
}
const wp_presentation_listener presentationListener{onClockId};

void onPing(void*, xdg_wm_base* wmBase, std::uint32_t serial) { xdg_wm_base_pong(wmBase, serial); }
const xdg_wm_base_listener wmBaseListener{onPing};

void onSurfaceConfigure(void*, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  connection.configured = true;
}
const xdg_surface_listener surfaceListener{onSurfaceConfigure};

void onToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void onToplevelClose(void*, xdg_toplevel*) {}
void onToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void onToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{onToplevelConfigure, onToplevelClose, onToplevelBounds,
                                             onToplevelCapabilities};

void onFrameDone(void*, wl_callback* callback, std::uint32_t) {
  wl_callback_destroy(callback);
  connection.frameDone = true;
}
const wl_callback_listener frameListener{onFrameDone};

void onSyncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}
void onPresented(void*, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
                 std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t, std::uint32_t,
                 std::uint32_t, std::uint32_t) {
  const std::uint64_t seconds = (std::uint64_t{secondsHigh} << 32) | secondsLow;
  connection.newestPresentedNs = seconds * 1000000000 + nanoseconds;
  connection.presentedAny = true;
  wp_presentation_feedback_destroy(feedback);
}
void onDiscarded(void*, struct wp_presentation_feedback* feedback) {
  wp_presentation_feedback_destroy(feedback);
}
const wp_presentation_feedback_listener feedbackListener{onSyncOutput, onPresented, onDiscarded};

void roundtrip() {
  if (wl_display_roundtrip(connection.display) < 0) {
    compositorGone();
  }
}

// Two buffers of one shared-memory pool, of different shades, so that every commit brings
// something new: a compositor may skip the pass for a commit that does not.
void createBuffers() {
  const int fd = memfd_create("vblank-probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 2 * bufferBytes) != 0) {
    endWithMessage("cannot make the window's buffers (%s)", std::strerror(errno));
  }
  void* pixels = mmap(nullptr, 2 * bufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    endWithMessage("cannot make the window's buffers (%s)", std::strerror(errno));
  }
  std::memset(pixels, 0x40, bufferBytes);
  std::memset(static_cast<char*>(pixels) + bufferBytes, 0xc0, bufferBytes);
  wl_shm_pool* pool = wl_shm_create_pool(connection.shm, fd, 2 * bufferBytes);
  for (int index = 0; index < 2; ++index) {
    connection.buffers[index] =
        wl_shm_pool_create_buffer(pool, index * bufferBytes, surfaceSize, surfaceSize,
                                  surfaceSize * bytesPerPixel, WL_SHM_FORMAT_XRGB8888);
  }
  wl_shm_pool_destroy(pool);
  close(fd);
}

void commitFrame() {
  wl_surface_attach(connection.surface, connection.buffers[connection.commits % 2], 0, 0);
  wl_surface_damage(connection.surface, 0, 0, surfaceSize, surfaceSize);
  wl_callback_add_listener(wl_surface_frame(connection.surface), &frameListener, nullptr);
  wp_presentation_feedback_add_listener(
      wp_presentation_feedback(connection.presentation, connection.surface), &feedbackListener,
      nullptr);
  wl_surface_commit(connection.surface);
  ++connection.commits;
  connection.frameDone = false;
}

std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Reads and dispatches what the compositor sends until `done`, telling once when a second
// goes by without it: a hidden window, or a sleeping output, gets no frame callbacks.
template <typename Done>
void dispatchUntil(Done done) {
  const std::int64_t quietFromMs = monotonicMs() + quietPassMs;
  while (!done()) {
    while (wl_display_prepare_read(connection.display) != 0) {
      if (wl_display_dispatch_pending(connection.display) < 0) {
        compositorGone();
      }
    }
    if (wl_display_flush(connection.display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(connection.display);
      compositorGone();
    }
    pollfd readable{wl_display_get_fd(connection.display), POLLIN, 0};
    const std::int64_t leftMs = quietFromMs - monotonicMs();
    const int timeoutMs = connection.quiet.told ? -1 : static_cast<int>(leftMs < 0 ? 0 : leftMs);
    const int ready = poll(&readable, 1, timeoutMs);
    if (ready <= 0) {
      wl_display_cancel_read(connection.display);
      if (ready == 0) {
        sayPassesStopped(connection.quiet);
      } else if (errno != EINTR) {
        compositorGone();
      }
      continue;
    }
    if (wl_display_read_events(connection.display) < 0 ||
        wl_display_dispatch_pending(connection.display) < 0) {
      compositorGone();
    }
  }
  sayPassesResumed(connection.quiet);
}

HRESULT waylandDwmFlush() {
  commitFrame();
  dispatchUntil([] { return connection.frameDone && connection.presentedAny; });
  return succeeded;
}

HRESULT waylandDwmGetCompositionTimingInfo(HWND, DWM_TIMING_INFO* timingInfo) {
  return fillTimingInfo(timingInfo, connection.newestPresentedNs);
}

// Where Wayland clients look for the compositor: WAYLAND_DISPLAY, or wayland-0 in
// XDG_RUNTIME_DIR. Empty when neither names anything.
std::string socketName(bool& named) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  named = display != nullptr && *display != '\0';
  if (named) {
    return display;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat socket {};
  if (runtime == nullptr || *runtime == '\0' ||
      stat((std::string(runtime) + "/wayland-0").c_str(), &socket) != 0 ||
      !S_ISSOCK(socket.st_mode)) {
    return "";
  }
  return "wayland-0";
}

}  // namespace

bool startWayland(Backend& backend) {
  bool named = false;
  connection.name = socketName(named);
  if (connection.name.empty()) {
    return false;
  }
  // libwayland says what went wrong in a line of its own; the probe's messages say it once.
  wl_log_set_handler_client([](const char*, va_list) {});
  awaitStartAnswer(("the Wayland compositor at " + connection.name).c_str());
  connection.display = wl_display_connect(connection.name.c_str());
  if (connection.display == nullptr) {
    if (!named) {
      // A socket left behind by a compositor that has ended: the next backend is chosen, and
      // the wait for this one's answer is over.
      startAnswered();
      return false;
    }
    endWithMessage("cannot reach the Wayland compositor at %s (WAYLAND_DISPLAY): %s",
                   connection.name.c_str(), std::strerror(errno));
  }
  wl_registry_add_listener(wl_display_get_registry(connection.display), &registryListener, nullptr);
  roundtrip();
  const char* missing = connection.compositor == nullptr     ? "wl_compositor"
                        : connection.shm == nullptr          ? "wl_shm"
                        : connection.wmBase == nullptr       ? "xdg_wm_base"
                        : connection.presentation == nullptr ? "wp_presentation"
                                                             : nullptr;
  if (missing != nullptr) {
    endWithMessage("the Wayland compositor at %s does not offer %s, which the probe needs",
                   connection.name.c_str(), missing);
  }
  wp_presentation_add_listener(connection.presentation, &presentationListener, nullptr);
  xdg_wm_base_add_listener(connection.wmBase, &wmBaseListener, nullptr);
  roundtrip();
  if (!connection.clockKnown) {
    endWithMessage("the Wayland compositor at %s did not name its presentation clock",
                   connection.name.c_str());
  }
  startAnswered();

  connection.surface = wl_compositor_create_surface(connection.compositor);
  connection.xdgSurface = xdg_wm_base_get_xdg_surface(connection.wmBase, connection.surface);
  xdg_surface_add_listener(connection.xdgSurface, &surfaceListener, nullptr);
  connection.toplevel = xdg_surface_get_toplevel(connection.xdgSurface);
  xdg_toplevel_add_listener(connection.toplevel, &toplevelListener, nullptr);
  xdg_toplevel_set_title(connection.toplevel, "vblank-probe");
  xdg_toplevel_set_app_id(connection.toplevel, "vblank-probe");
  wl_surface_commit(connection.surface);
  dispatchUntil([] { return connection.configured; });
  createBuffers();
  // The pacing primed: a first frame presented, so that the first pass, like every other,
  // waits for one frame callback and sees the blank of the frame before it.
  waylandDwmFlush();

  std::fprintf(stderr, "%smeasuring the Wayland compositor at %s, clock %s\n", timing::notePrefix,
               connection.name.c_str(), clockName(connection.clock));
  backend =
      Backend{DwmApi{waylandDwmFlush, waylandDwmGetCompositionTimingInfo}, connection.clock, 1};
  return true;
}
