#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "platform/linux/backends.h"
#include "platform/linux/common.h"
#include "timing/timing.h"

// An X server, through the Present extension. A PresentNotifyMSC for the next media stream
// counter value (msc, the count of vertical blanks) completes at that blank, and its completion
// carries the blank's time (ust, microseconds on CLOCK_MONOTONIC). X11 has no compositor pass in
// this path, so the wait is for the blank itself.
namespace {

constexpr std::uint16_t windowSize = 16;

// What RandR states of the CRTC that shows the window's corner: its output, size and its mode's
// refresh period, for the start note and the note of a change.
struct Crtc {
  xcb_randr_crtc_t id = XCB_NONE;
  std::uint64_t periodNs = 0;  // 0 where its mode states no rate
  std::string text;
};

struct Connection {
  const char* name = nullptr;  // DISPLAY, for messages
  xcb_connection_t* server = nullptr;
  xcb_window_t window = 0;
  xcb_special_event_t* presentEvents = nullptr;
  std::uint32_t serial = 0;
  Blanks blanks;
  std::uint64_t firstCount = 0;  // the first blank the probe saw, for the server's pace
  std::uint64_t firstNs = 0;
  QuietPasses quiet;
  xcb_window_t root = 0;
  std::uint8_t randrEvents = 0;  // the first event number of RandR; 0 where it is not there
  bool crtcChanged = false;      // RandR said the screen or a CRTC changed since the last look
  Crtc crtc;                     // as the probe last said it
};

Connection connection;

// What xcb hands over, a reply or an event, is the caller's to free.
struct FreeWithC {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeWithC>;

// A connection that broke: the server has ended, or it closed this client's connection, as
// another client asks it to with xkill; a server that still takes connections did the latter.
[[noreturn]] void serverGone() {
  xcb_connection_t* again = xcb_connect(connection.name, nullptr);
  const bool serverRuns = xcb_connection_has_error(again) == 0;
  xcb_disconnect(again);
  if (serverRuns) {
    endWithMessage(
        "the X server at %s closed the probe's connection (another client killed it, as xkill "
        "does)",
        connection.name);
  }
  endWithMessage("the X server at %s has gone", connection.name);
}

// Takes the window's own events and the errors of the probe's requests, which xcb keeps apart
// from the Present events: the window destroyed by another client, or a request refused, ends
// the probe. `poll` is xcb_poll_for_event, which reads what the server sent, or
// xcb_poll_for_queued_event, which takes only what an earlier read queued.
void takeWindowEvents(xcb_generic_event_t* (*poll)(xcb_connection_t*)) {
  for (;;) {
    const Owned<xcb_generic_event_t> event{poll(connection.server)};
    if (event == nullptr) {
      return;
    }
    const std::uint8_t type = event->response_type & 0x7f;
    if (connection.randrEvents != 0 &&
        (type == connection.randrEvents + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
         type == connection.randrEvents + XCB_RANDR_NOTIFY)) {
      connection.crtcChanged = true;
    }
    if (type == XCB_DESTROY_NOTIFY) {
      endWithMessage("the probe's window on the X server at %s was destroyed by another client",
                     connection.name);
    }
    if (type == 0) {
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
      if (error->error_code == XCB_WINDOW) {
        endWithMessage(
            "the probe's window on the X server at %s is gone (destroyed by another "
            "client)",
            connection.name);
      }
      endWithMessage("the X server at %s refused the probe's request (X error %u, request %u.%u)",
                     connection.name, unsigned{error->error_code}, unsigned{error->major_code},
                     unsigned{error->minor_code});
    }
  }
}

// The next Present event, waiting for it; a second without one is told, as a stalled compositor
// is on Wayland.
Owned<xcb_generic_event_t> nextPresentEvent() {
  for (;;) {
    // Each read queues whatever the server sent, both kinds: before the wait on the socket,
    // what the last read queued is taken, so that the wait is only for what is still to come.
    takeWindowEvents(xcb_poll_for_event);
    Owned<xcb_generic_event_t> event{
        xcb_poll_for_special_event(connection.server, connection.presentEvents)};
    if (event != nullptr) {
      sayPassesResumed(connection.quiet);
      return event;
    }
    takeWindowEvents(xcb_poll_for_queued_event);
    if (xcb_connection_has_error(connection.server) != 0) {
      serverGone();
    }
    pollfd readable{xcb_get_file_descriptor(connection.server), POLLIN, 0};
    const int ready = poll(&readable, 1, connection.quiet.told ? -1 : quietPassMs);
    if (ready == 0) {
      sayPassesStopped(connection.quiet);
      connection.blanks.carry = false;
    } else if (ready < 0 && errno != EINTR) {
      serverGone();
    }
  }
}

void takeCompletion(std::uint64_t msc, std::uint64_t ust);

// Asks for a notification at blank `targetMsc` and waits for it; a target already passed
// completes at once.
void notifyAt(std::uint64_t targetMsc) {
  ++connection.serial;
  xcb_present_notify_msc(connection.server, connection.window, connection.serial, targetMsc, 0, 0);
  if (xcb_flush(connection.server) <= 0) {
    serverGone();
  }
  for (;;) {
    const Owned<xcb_generic_event_t> event = nextPresentEvent();
    const auto* complete = reinterpret_cast<xcb_present_complete_notify_event_t*>(event.get());
    const bool ours = complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY &&
                      complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC &&
                      complete->serial == connection.serial;
    if (ours) {
      takeCompletion(complete->msc, complete->ust);
      return;
    }
  }
}

// Takes a completed blank. Present states no refresh period: the server's own count of blanks
// gives it, as their pace since the first one the probe saw, which the timing of a single
// completion (a timer's, on Xvfb) does not blur.
void takeCompletion(std::uint64_t msc, std::uint64_t ust) {
  Blanks& blanks = connection.blanks;
  const std::uint64_t blankNs = ust * 1000;
  if (connection.firstCount == 0 || msc < connection.firstCount) {
    connection.firstCount = msc;
    connection.firstNs = blankNs;
  }
  std::uint64_t periodNs = blanks.periodNs;
  if (msc > connection.firstCount && blankNs > connection.firstNs) {
    periodNs = (blankNs - connection.firstNs) / (msc - connection.firstCount);
  }
  takeBlank(blanks, blankNs, msc, periodNs);
}

void sayCrtcChanges();

// The wait is for the blank after the one the last line gave. A completion that waited while
// the probe was held up is no new pass: the server is asked for its current blank, a target
// already passed, which completes at once.
HRESULT x11DwmFlush() {
  // A note of the pass before, after its line.
  sayCrtcChanges();
  connection.blanks.carry = true;
  notifyAt(connection.blanks.givenCount + 1);
  const Blanks& blanks = connection.blanks;
  const std::uint64_t nowNs = nowOn(CLOCK_MONOTONIC);
  if (blanks.periodNs != 0 && nowNs > blanks.newestNs &&
      nowNs - blanks.newestNs > blanks.periodNs / 2) {
    notifyAt(0);
  }
  return succeeded;
}

HRESULT x11DwmGetCompositionTimingInfo(HWND, DWM_TIMING_INFO* timingInfo) {
  return fillTimingInfo(timingInfo, giveMostRecentBlank(connection.blanks, nowOn(CLOCK_MONOTONIC)));
}

// Connects as xcb_connect does. libxcb writes the reason a server refused the connection
// (authorisation, most often) to standard error itself: it is caught here, for the probe's own
// message, so that standard error holds only the probe's words.
xcb_connection_t* connectQuietly(int& screenNumber, std::string& refusal) {
  int ends[2];
  const int standardError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (standardError < 0 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return xcb_connect(connection.name, &screenNumber);
  }
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  xcb_connection_t* server = xcb_connect(connection.name, &screenNumber);
  dup2(standardError, STDERR_FILENO);
  close(standardError);
  char reason[512];
  const ssize_t got = read(ends[0], reason, sizeof reason);
  close(ends[0]);
  refusal.assign(reason, got > 0 ? static_cast<std::size_t>(got) : 0);
  // The server's words, on one line of the probe's message.
  while (!refusal.empty() && std::isspace(static_cast<unsigned char>(refusal.back())) != 0) {
    refusal.pop_back();
  }
  for (char& character : refusal) {
    if (std::isprint(static_cast<unsigned char>(character)) == 0) {
      character = ' ';
    }
  }
  return server;
}

[[noreturn]] void cannotConnect(int error, const std::string& refusal) {
  if (error == XCB_CONN_CLOSED_INVALID_SCREEN) {
    endWithMessage("the X server at %s has no such screen (DISPLAY)", connection.name);
  }
  if (error == XCB_CONN_CLOSED_PARSE_ERR) {
    endWithMessage("DISPLAY=%s does not name an X display", connection.name);
  }
  if (!refusal.empty()) {
    endWithMessage("the X server at %s refused the connection: %s (DISPLAY, XAUTHORITY)",
                   connection.name, refusal.c_str());
  }
  endWithMessage("cannot reach the X server at %s (DISPLAY)", connection.name);
}

// What RandR states of the CRTC that shows the window's corner.
Crtc crtcOf(xcb_window_t root, std::int16_t x, std::int16_t y) {
  char unstated[timing::statedRefreshCapacity];
  timing::formatStatedRefresh(0, unstated);
  const Crtc none{XCB_NONE, 0, std::string("no CRTC that RandR names, ") + unstated};
  const xcb_query_extension_reply_t* randr =
      xcb_get_extension_data(connection.server, &xcb_randr_id);
  if (randr == nullptr || !randr->present) {
    return none;
  }
  const Owned<xcb_randr_query_version_reply_t> version{xcb_randr_query_version_reply(
      connection.server, xcb_randr_query_version(connection.server, 1, 3), nullptr)};
  const Owned<xcb_randr_get_screen_resources_current_reply_t> resources{
      xcb_randr_get_screen_resources_current_reply(
          connection.server, xcb_randr_get_screen_resources_current(connection.server, root),
          nullptr)};
  if (version == nullptr || resources == nullptr) {
    return none;
  }
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
  for (int index = 0; index < resources->num_crtcs; ++index) {
    const Owned<xcb_randr_get_crtc_info_reply_t> crtc{xcb_randr_get_crtc_info_reply(
        connection.server,
        xcb_randr_get_crtc_info(connection.server, crtcs[index], resources->config_timestamp),
        nullptr)};
    if (crtc == nullptr || crtc->mode == XCB_NONE || x < crtc->x || y < crtc->y ||
        x >= crtc->x + crtc->width || y >= crtc->y + crtc->height) {
      continue;
    }
    std::string output = "not named";
    if (crtc->num_outputs > 0) {
      const Owned<xcb_randr_get_output_info_reply_t> info{xcb_randr_get_output_info_reply(
          connection.server,
          xcb_randr_get_output_info(connection.server,
                                    xcb_randr_get_crtc_info_outputs(crtc.get())[0],
                                    resources->config_timestamp),
          nullptr)};
      if (info != nullptr) {
        output.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                      static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
      }
    }
    Crtc found{crtcs[index], 0, ""};
    const xcb_randr_mode_info_t* modes =
        xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int mode = 0; mode < resources->num_modes; ++mode) {
      const std::uint64_t dots = std::uint64_t{modes[mode].htotal} * modes[mode].vtotal;
      if (modes[mode].id == crtc->mode && dots != 0 && modes[mode].dot_clock != 0) {
        found.periodNs = (dots * 1000000000 + modes[mode].dot_clock / 2) / modes[mode].dot_clock;
      }
    }
    char refresh[timing::statedRefreshCapacity];
    timing::formatStatedRefresh(found.periodNs, refresh);
    char text[256];
    std::snprintf(text, sizeof text, "CRTC 0x%x (output %s, %ux%u), %s",
                  static_cast<unsigned>(found.id), output.c_str(), unsigned{crtc->width},
                  unsigned{crtc->height}, refresh);
    found.text = text;
    return found;
  }
  return none;
}

// Tells, once RandR has said the screen or a CRTC changed, where the window is now shown on
// another CRTC or its stated refresh changed by more than 0.1 %.
void sayCrtcChanges() {
  if (!connection.crtcChanged) {
    return;
  }
  connection.crtcChanged = false;
  Crtc now = crtcOf(connection.root, 0, 0);
  if (now.id != connection.crtc.id ||
      statedRefreshChanged(connection.crtc.periodNs, now.periodNs)) {
    std::fprintf(stderr, "%s%s%s\n", timing::notePrefix, timing::statementChangedNote,
                 now.text.c_str());
    connection.crtc = std::move(now);
  }
}

}  // namespace

bool startX11(Backend& backend) {
  connection.name = std::getenv("DISPLAY");
  if (connection.name == nullptr || *connection.name == '\0') {
    return false;
  }
  int screenNumber = 0;
  awaitStartAnswer((std::string("the X server at ") + connection.name).c_str());
  std::string refusal;
  connection.server = connectQuietly(screenNumber, refusal);
  if (const int error = xcb_connection_has_error(connection.server); error != 0) {
    cannotConnect(error, refusal);
  }
  const xcb_query_extension_reply_t* present =
      xcb_get_extension_data(connection.server, &xcb_present_id);
  if (present == nullptr || !present->present) {
    endWithMessage(
        "the X server at %s does not offer the Present extension, which the probe "
        "needs",
        connection.name);
  }
  const Owned<xcb_present_query_version_reply_t> version{xcb_present_query_version_reply(
      connection.server, xcb_present_query_version(connection.server, 1, 0), nullptr)};
  if (version == nullptr) {
    serverGone();
  }
  startAnswered();

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.server));
  for (int skip = 0; skip < screenNumber && screens.rem > 0; ++skip) {
    xcb_screen_next(&screens);
  }
  const xcb_screen_t* screen = screens.data;
  connection.window = xcb_generate_id(connection.server);
  const std::uint32_t windowEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(connection.server, XCB_COPY_FROM_PARENT, connection.window, screen->root, 0, 0,
                    windowSize, windowSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_EVENT_MASK, &windowEvents);
  // Named, so that a user, or a tool such as xwininfo, can tell which window is the probe's.
  constexpr char title[] = "vblank-probe";
  xcb_change_property(connection.server, XCB_PROP_MODE_REPLACE, connection.window, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, sizeof title - 1, title);
  xcb_map_window(connection.server, connection.window);

  const xcb_present_event_t eventId = xcb_generate_id(connection.server);
  connection.presentEvents =
      xcb_register_for_special_xge(connection.server, &xcb_present_id, eventId, nullptr);
  xcb_present_select_input(connection.server, eventId, connection.window,
                           XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
  // Primed with a target already passed, so that the first pass's record holds a real blank.
  const std::uint64_t primedFromNs = nowOn(CLOCK_MONOTONIC);
  notifyAt(0);
  const std::uint64_t primedNs = nowOn(CLOCK_MONOTONIC);
  checkSameClock((std::string("the X server at ") + connection.name).c_str(),
                 connection.blanks.newestNs, primedNs, 0, primedNs - primedFromNs);
  connection.blanks.givenCount = connection.blanks.newestCount;

  connection.root = screen->root;
  connection.crtc = crtcOf(connection.root, 0, 0);
  if (const xcb_query_extension_reply_t* randr =
          xcb_get_extension_data(connection.server, &xcb_randr_id);
      randr != nullptr && randr->present) {
    connection.randrEvents = randr->first_event;
    xcb_randr_select_input(connection.server, connection.window,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
  }
  std::fprintf(stderr, "%s%sthe X server at %s through Present, clock %s; %s\n", timing::notePrefix,
               timing::startNote, connection.name, clockName(CLOCK_MONOTONIC),
               connection.crtc.text.c_str());
  backend = Backend{DwmApi{x11DwmFlush, x11DwmGetCompositionTimingInfo}, CLOCK_MONOTONIC, 1};
  return true;
}
