#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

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

// An output the compositor offers, bound so that a presented frame's `sync_output` names it.
struct Output {
  wl_output* output = nullptr;
  std::string name;  // the compositor's name for it, where it gives one
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t refreshMhz = 0;  // its current mode's rate; 0 where none is given
};

// What the compositor stated about a presented frame: where it was shown, its refresh period
// (0 where it states none, as for a variable refresh) and the feedback's flags.
struct Statement {
  const Output* output = nullptr;
  std::uint64_t refreshNs = 0;
  std::uint32_t flags = 0;
};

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
  std::deque<Output> outputs;          // a deque, so that a frame's feedback may point into it
  const Output* syncOutput = nullptr;  // the output named for the feedback now arriving
  Blanks blanks;
  Statement stated;  // of the newest presented frame
  Statement told;    // as the probe last said it
  DiscardedFrames discarded;
  QuietPasses quiet;
  bool measuring = false;  // past the first frame, which a window not shown never gets
};

Connection connection;

[[noreturn]] void compositorGone() {
  const int error = wl_display_get_error(connection.display);
  endWithMessage("the Wayland compositor at %s has gone (%s)", connection.name.c_str(),
                 std::strerror(error != 0 ? error : EPIPE));
}

void onOutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      std::int32_t, const char*, const char*, std::int32_t) {}
void onOutputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                  std::int32_t height, std::int32_t refreshMhz) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
    auto& output = *static_cast<Output*>(data);
    output.width = width;
    output.height = height;
    output.refreshMhz = refreshMhz;
  }
}
void onOutputDone(void*, wl_output*) {}
void onOutputScale(void*, wl_output*, std::int32_t) {}
void onOutputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
void onOutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener outputListener{onOutputGeometry, onOutputMode, onOutputDone,
                                        onOutputScale,    onOutputName, onOutputDescription};

void onGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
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
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    Output& output = connection.outputs.emplace_back();
    output.output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4U)));
    wl_output_add_listener(output.output, &outputListener, &output);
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

void onSyncOutput(void*, struct wp_presentation_feedback*, wl_output* shown) {
  for (const Output& output : connection.outputs) {
    if (output.output == shown) {
      connection.syncOutput = &output;
    }
  }
}
void onPresented(void*, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
                 std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t refreshNs,
                 std::uint32_t sequenceHigh, std::uint32_t sequenceLow, std::uint32_t flags) {
  const std::uint64_t seconds = (std::uint64_t{secondsHigh} << 32) | secondsLow;
  takeBlank(connection.blanks, seconds * 1000000000 + nanoseconds,
            (std::uint64_t{sequenceHigh} << 32) | sequenceLow, refreshNs);
  connection.stated = Statement{connection.syncOutput, refreshNs, flags};
  connection.syncOutput = nullptr;
  connection.presentedAny = true;
  wp_presentation_feedback_destroy(feedback);
}
void onDiscarded(void*, struct wp_presentation_feedback* feedback) {
  ++connection.discarded.sinceNote;
  connection.syncOutput = nullptr;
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

// At start, before the first frame: a shell that never shows ordinary windows (as a kiosk or
// in-vehicle shell may not) gives none.
void sayWindowNotShown() {
  std::fprintf(stderr,
               "%sthe Wayland compositor at %s has not shown the probe's window in 1 s; its "
               "shell may not show ordinary windows (as kiosk and in-vehicle shells may not)\n",
               timing::notePrefix, connection.name.c_str());
  connection.quiet.told = true;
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
        if (connection.measuring) {
          sayPassesStopped(connection.quiet);
        } else {
          sayWindowNotShown();
        }
        connection.blanks.carry = false;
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

// Reads and dispatches what the compositor has sent and the probe has not yet read, without
// waiting: a frame's feedback may follow its frame callback in a later read.
void takeWaitingEvents() {
  while (wl_display_prepare_read(connection.display) != 0) {
    if (wl_display_dispatch_pending(connection.display) < 0) {
      compositorGone();
    }
  }
  pollfd readable{wl_display_get_fd(connection.display), POLLIN, 0};
  if (poll(&readable, 1, 0) > 0) {
    if (wl_display_read_events(connection.display) < 0) {
      compositorGone();
    }
  } else {
    wl_display_cancel_read(connection.display);
  }
  if (wl_display_dispatch_pending(connection.display) < 0) {
    compositorGone();
  }
}

// What the compositor states, in words: the output, its mode, the refresh period and flags.
std::string statementText(const Statement& stated) {
  std::string text = "output ";
  char figures[128];
  if (stated.output == nullptr) {
    text += "not named";
  } else {
    text += stated.output->name.empty() ? "without a name" : stated.output->name;
    std::snprintf(figures, sizeof figures, " (%dx%d at %.3f Hz)", stated.output->width,
                  stated.output->height, stated.output->refreshMhz / 1000.0);
    text += figures;
  }
  char refresh[timing::statedRefreshCapacity];
  timing::formatStatedRefresh(stated.refreshNs, refresh);
  text += ", ";
  text += refresh;
  if (stated.refreshNs == 0) {
    text += " (variable)";
  }
  text += ", flags";
  const std::pair<std::uint32_t, const char*> flagNames[] = {
      {WP_PRESENTATION_FEEDBACK_KIND_VSYNC, " vsync"},
      {WP_PRESENTATION_FEEDBACK_KIND_HW_CLOCK, " hw_clock"},
      {WP_PRESENTATION_FEEDBACK_KIND_HW_COMPLETION, " hw_completion"},
      {WP_PRESENTATION_FEEDBACK_KIND_ZERO_COPY, " zero_copy"}};
  for (const auto& [flag, name] : flagNames) {
    if ((stated.flags & flag) != 0) {
      text += name;
    }
  }
  if (stated.flags == 0) {
    text += " none";
  }
  return text;
}

// Tells when the frames moved to another output or the stated refresh changed by more than
// 0.1 %.
void sayStatementChanges() {
  const Statement& now = connection.stated;
  Statement& told = connection.told;
  const bool moved = now.output != nullptr && now.output != told.output;
  if (moved || statedRefreshChanged(told.refreshNs, now.refreshNs)) {
    std::fprintf(stderr, "%s%s%s\n", timing::notePrefix, timing::statementChangedNote,
                 statementText(now).c_str());
    told = now.output != nullptr ? now : Statement{told.output, now.refreshNs, now.flags};
  }
}

HRESULT waylandDwmFlush() {
  // Notes of the pass before, after its line.
  sayDiscardedFrames(connection.discarded);
  sayStatementChanges();
  commitFrame();
  connection.blanks.carry = true;
  dispatchUntil([] { return connection.frameDone && connection.presentedAny; });
  takeWaitingEvents();
  return succeeded;
}

HRESULT waylandDwmGetCompositionTimingInfo(HWND, DWM_TIMING_INFO* timingInfo) {
  return fillTimingInfo(timingInfo,
                        giveMostRecentBlank(connection.blanks, nowOn(connection.clock)));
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
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (connection.name.front() != '/' && (runtime == nullptr || *runtime == '\0')) {
      endWithMessage(
          "cannot reach the Wayland compositor at %s (WAYLAND_DISPLAY): XDG_RUNTIME_DIR, the "
          "folder that holds its socket, is not set",
          connection.name.c_str());
    }
    endWithMessage("cannot reach the Wayland compositor at %s (WAYLAND_DISPLAY): %s",
                   connection.name.c_str(), std::strerror(errno));
  }
  wl_registry_add_listener(wl_display_get_registry(connection.display), &registryListener, nullptr);
  // The first answer: what listens on a socket that is not a compositor's ends the connection
  // at the first request, or answers what is not Wayland.
  if (wl_display_roundtrip(connection.display) < 0) {
    endWithMessage(
        "what listens at %s (WAYLAND_DISPLAY) is not a Wayland compositor: it did not answer the "
        "first request",
        connection.name.c_str());
  }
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
  timespec readable{};
  if (!connection.clockKnown) {
    endWithMessage("the Wayland compositor at %s did not name its presentation clock",
                   connection.name.c_str());
  }
  if (clock_gettime(connection.clock, &readable) != 0) {
    endWithMessage(
        "the Wayland compositor at %s stamps its frames on clock %d, which this machine cannot "
        "read; measure on the machine that shows the desktop",
        connection.name.c_str(), static_cast<int>(connection.clock));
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
  const std::uint64_t primedFromNs = nowOn(connection.clock);
  waylandDwmFlush();
  const std::uint64_t primedNs = nowOn(connection.clock);
  checkSameClock(("the Wayland compositor at " + connection.name).c_str(),
                 connection.blanks.newestNs, primedNs, connection.blanks.periodNs,
                 primedNs - primedFromNs);

  connection.told = connection.stated;
  connection.measuring = true;
  std::fprintf(stderr, "%s%sthe Wayland compositor at %s, clock %s; %s\n", timing::notePrefix,
               timing::startNote, connection.name.c_str(), clockName(connection.clock),
               statementText(connection.stated).c_str());
  backend =
      Backend{DwmApi{waylandDwmFlush, waylandDwmGetCompositionTimingInfo}, connection.clock, 1};
  return true;
}
