/*
 * Keeps a NAT-PMP TCP mapping for one port alive from a background thread that asks the gateway
 * for the public address, then for the mapping, and starts over at half the granted lifetime.
 * Results and failures reach the Update callback through posts to the main loop. Destroying the
 * mapper wakes the thread through an eventfd, joins it, and the thread first asks the gateway to
 * delete the mapping if one was requested.
 */
#include "platform/port_mapper.hpp"

#include <arpa/inet.h>
#include <natpmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <thread>

#include "platform/main_loop.hpp"

namespace tamsel::platform {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  // Clamped to 0 for a past time and to one day, so the int timeout given to poll cannot overflow.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

}  // namespace

// The thread owns the NAT-PMP handle; the other threads only wake it to stop.
struct PortMapper::Impl {
  std::shared_ptr<MainLoop> mainLoop;
  std::uint16_t port = 0;
  std::uint32_t lifetime = 0;  // seconds
  // Posted tasks hold it weakly: once the mapper is gone, they deliver nothing.
  std::shared_ptr<const Update> update;

  natpmp_t natpmp{};
  int wake = -1;  // an eventfd, written to stop the thread
  std::thread thread;

  // The thread's own state.
  enum class Step { AskingAddress, AskingMapping, Mapped, Failed };
  Step step = Step::AskingAddress;
  std::string publicAddress;
  Clock::time_point renewal;
  bool requested = false;  // a mapping request went out, so there may be one to delete

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      // Writing the eventfd makes poll in run report fds[0] ready, which ends the loop before
      // join.
      [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
      thread.join();
    }
    if (wake >= 0) {
      ::close(wake);
    }
    closenatpmp(&natpmp);
  }

  void deliver(std::optional<Mapping> mapping, int error) {
    // Posting runs the callback on the loop's thread; the weak pointer makes a task still queued
    // after the Impl is gone do nothing.
    mainLoop->post([weak = std::weak_ptr(update), mapping = std::move(mapping), error] {
      if (const std::shared_ptr<const Update> update = weak.lock()) {
        (*update)(mapping, error);
      }
    });
  }

  void fail(int error) {
    step = Step::Failed;
    deliver(std::nullopt, error);
  }

  void askAddress() {
    step = Step::AskingAddress;
    if (const int result = sendpublicaddressrequest(&natpmp); result < 0) {
      fail(result);
    }
  }

  void askMapping() {
    step = Step::AskingMapping;
    // Set before the send's result is known, so shutdown attempts a deletion even when this send
    // failed.
    requested = true;
    const int result =
        sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_TCP, port, port, lifetime);
    if (result < 0) {
      fail(result);
    }
  }

  /// How long the thread may wait for the next event (-1: until woken).
  int pollTimeout() {
    switch (step) {
      case Step::AskingAddress:
      case Step::AskingMapping: {
        timeval timeout{};
        if (getnatpmprequesttimeout(&natpmp, &timeout) < 0) {
          // When the library gives no timeout, 0 makes poll return at once so advance runs next.
          return 0;
        }
        return static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
      }
      case Step::Mapped:
        return millisecondsUntil(renewal);
      case Step::Failed:
        break;
    }
    // Failed polls with -1, so the thread sleeps until woken.
    return -1;
  }

  /// Reads the gateway's answer, or sends the request again when its retry time has come.
  void advance() {
    natpmpresp_t response{};
    const int result = readnatpmpresponseorretry(&natpmp, &response);
    if (result == NATPMP_TRYAGAIN) {
      return;
    }
    if (result < 0) {
      fail(result);
      return;
    }
    if (step == Step::AskingAddress && response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
      publicAddress = text;
      askMapping();
    } else if (step == Step::AskingMapping && response.type == NATPMP_RESPTYPE_TCPPORTMAPPING) {
      const std::uint32_t granted = response.pnu.newportmapping.lifetime;
      step = Step::Mapped;
      // Renewal comes at half the granted lifetime, at least one second later: 3600 granted gives
      // 1800 s, 1 gives 1 s.
      renewal = Clock::now() + std::chrono::seconds(std::max<std::uint32_t>(granted / 2, 1));
      deliver(Mapping{publicAddress, response.pnu.newportmapping.mappedpublicport,
                      std::chrono::seconds(granted)},
              0);
    }
  }

  void run() {
    askAddress();
    for (;;) {
      const bool asking = step == Step::AskingAddress || step == Step::AskingMapping;
      // The gateway's socket is watched only while an answer is awaited (poll skips -1).
      pollfd fds[2] = {{wake, POLLIN, 0}, {asking ? natpmp.s : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pollTimeout());
      if (ready < 0 && errno != EINTR) {
        // Only a poll error other than EINTR stops the thread.
        break;
      }
      if (fds[0].revents != 0) {
        break;
      }
      if (asking) {
        advance();
      } else if (step == Step::Mapped && Clock::now() >= renewal) {
        askAddress();  // the address may have changed since
      }
    }
    if (requested) {
      deleteMapping();
    }
  }

  /// Asks for the mapping's end (lifetime 0) and waits a little for the gateway to confirm.
  void deleteMapping() {
    if (sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_TCP, port, 0, 0) < 0) {
      return;
    }
    const Clock::time_point end = Clock::now() + kDeletionWait;
    for (;;) {
      timeval retry{};
      if (getnatpmprequesttimeout(&natpmp, &retry) < 0) {
        return;
      }
      // Waits the library's retry interval, but never past kDeletionWait from the start.
      const int wait = std::min(millisecondsUntil(end),
                                static_cast<int>(retry.tv_sec * 1000 + retry.tv_usec / 1000));
      pollfd fd{natpmp.s, POLLIN, 0};
      ::poll(&fd, 1, wait);
      natpmpresp_t response{};
      // Stops on any answer or error, or once the wait is over; NATPMP_TRYAGAIN before that loops
      // to retry.
      if (readnatpmpresponseorretry(&natpmp, &response) != NATPMP_TRYAGAIN || Clock::now() >= end) {
        return;
      }
    }
  }
};

std::unique_ptr<PortMapper> PortMapper::create(std::shared_ptr<MainLoop> mainLoop,
                                               std::uint16_t port, std::chrono::seconds lifetime,
                                               Update update, int* error) {
  auto impl = std::make_unique<Impl>();
  impl->mainLoop = std::move(mainLoop);
  impl->port = port;
  // A zero or negative lifetime becomes 1 second, and an oversized one the largest uint32.
  impl->lifetime = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(lifetime.count(), 1, std::numeric_limits<std::uint32_t>::max()));
  impl->update = std::make_shared<const Update>(std::move(update));
  impl->natpmp.s = -1;
  int result = initnatpmp(&impl->natpmp, 0, 0);
  if (result >= 0) {
    impl->wake = ::eventfd(0, EFD_CLOEXEC);
    if (impl->wake < 0) {
      result = NATPMP_ERR_SOCKETERROR;
    }
  }
  if (result < 0) {
    if (error != nullptr) {
      *error = result;
    }
    // On failure the Impl is destroyed here with no thread started, and the error code goes to
    // error when it is given.
    return nullptr;
  }
  // The thread gets a raw pointer; the Impl outlives it because its destructor joins the thread
  // before any member is destroyed.
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<PortMapper>(new PortMapper(std::move(impl)));
}

PortMapper::PortMapper(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortMapper::~PortMapper() = default;

}  // namespace tamsel::platform
