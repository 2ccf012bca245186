/*
 * Announces one DNS-SD service through an Avahi client on an Avahi threaded poll, and resolves
 * that announced record on request. publish fills an Impl and creates the poll and client before
 * starting the poll thread. After that, Avahi's callbacks (clientChanged, groupChanged, resolved)
 * run on that thread and drive announce, rename and resolution. Each outcome goes through deliver,
 * which posts a task to the main loop that calls the matching ServiceDiscoveryEvents member.
 * resolve takes the poll's lock around startResolving. Destruction stops the thread before
 * anything is freed.
 */
#include "platform/service_discovery.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>

#include "platform/main_loop.hpp"

namespace tamsel::platform {
namespace {

// Bounds the renaming after collisions: each alternative name is tried once.
constexpr int kMaxRenames = 100;

}  // namespace

// Every Avahi object below is created, used and freed on the client's poll thread, or on
// another thread while it holds the poll's lock (resolve), or after the thread has stopped
// (the destructor).
struct ServiceDiscovery::Impl {
  std::shared_ptr<MainLoop> mainLoop;
  Service service;
  std::string name;  // the name announced now
  // Posted tasks hold it weakly: once the publication is gone, they deliver nothing.
  std::shared_ptr<const ServiceDiscoveryEvents> events;

  // Each handle is null when absent. stopResolving, clientFailed and the destructor rely on that
  // to free each one at most once.
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiServiceResolver* resolver = nullptr;
  AvahiTimeout* resolveDeadline = nullptr;

  // The thread is stopped first, so no callback can run while the objects go. The poll is freed
  // last, since the timeout was made through its API and the client was made on it.
  ~Impl() {
    if (poll != nullptr) {
      avahi_threaded_poll_stop(poll);
    }
    stopResolving();
    if (client != nullptr) {
      avahi_client_free(client);  // frees the entry group too, withdrawing the service
    }
    if (poll != nullptr) {
      avahi_threaded_poll_free(poll);
    }
  }

  AvahiIfIndex interface() const {
    // With loopbackOnly, both the announcement and the resolution are limited to the "lo"
    // interface index. Otherwise they cover every interface.
    return service.loopbackOnly ? static_cast<AvahiIfIndex>(if_nametoindex("lo")) : AVAHI_IF_UNSPEC;
  }

  // The arguments are captured by value, so strings such as the current name are copied at the
  // moment of the call and not when the task runs.
  template <typename Member, typename... Args>
  void deliver(Member member, Args... args) {
    // Impl holds the only shared owner of events. Once Impl is destroyed, lock() fails and a
    // posted task delivers nothing.
    mainLoop->post([weak = std::weak_ptr(events), member, args...] {
      if (const std::shared_ptr<const ServiceDiscoveryEvents> events = weak.lock()) {
        // An event the caller left empty is skipped.
        if ((*events).*member) {
          ((*events).*member)(args...);
        }
      }
    });
  }

  bool connect(int* error) {
    // AVAHI_CLIENT_NO_FAIL lets the client be created without a running daemon. It then reports
    // CONNECTING and announces once RUNNING arrives.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                              &Impl::clientChanged, this, error);
    return client != nullptr;
  }

  static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
    auto& self = *static_cast<Impl*>(context);
    // The first call comes from inside avahi_client_new, before it has returned the client.
    self.client = client;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self.announce();
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is (re)establishing its host name: announce again once it runs.
        if (self.group != nullptr) {
          avahi_entry_group_reset(self.group);
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        // The client stays and keeps waiting. Reaching RUNNING later calls announce.
        self.deliver(&ServiceDiscoveryEvents::didFailRegistration, AVAHI_ERR_NO_DAEMON);
        break;
      case AVAHI_CLIENT_FAILURE:
        self.clientFailed(avahi_client_errno(client));
        break;
    }
  }

  void clientFailed(int code) {
    deliver(&ServiceDiscoveryEvents::didFailRegistration, code);
    // Only a lost daemon is recovered. Any other failure code is reported and the client is left
    // as it is.
    if (code != AVAHI_ERR_DISCONNECTED) {
      return;
    }
    // The daemon went away: a new client waits for it to come back and announces again.
    stopResolving();
    avahi_client_free(client);
    client = nullptr;
    // The group was freed together with the client. Clearing it makes announce create a new group
    // on the new client.
    group = nullptr;
    int error = 0;
    if (!connect(&error)) {
      deliver(&ServiceDiscoveryEvents::didFailRegistration, error);
    }
  }

  void announce() {
    if (group == nullptr) {
      group = avahi_entry_group_new(client, &Impl::groupChanged, this);
      if (group == nullptr) {
        deliver(&ServiceDiscoveryEvents::didFailRegistration, avahi_client_errno(client));
        return;
      }
    }
    // A non-empty group is already announced or being announced. The resets on collision or
    // registering empty it again, so the next announce adds the service anew.
    if (!avahi_entry_group_is_empty(group)) {
      return;
    }
    // When add_service collides, the code renames and retries. At attempt 100, attempt <
    // kMaxRenames is false, so the collision code falls through below and is reported as a
    // failure.
    for (int attempt = 0;; ++attempt) {
      int result = avahi_entry_group_add_service(
          group, interface(), AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, name.c_str(),
          service.type.c_str(), service.domain.c_str(), nullptr, service.port, nullptr);
      if (result == AVAHI_ERR_COLLISION && attempt < kMaxRenames) {
        rename();  // taken by another service of this daemon
        continue;
      }
      // result carries either the add failure or, if the add succeeded, the commit's own code.
      if (result < 0 || (result = avahi_entry_group_commit(group)) < 0) {
        deliver(&ServiceDiscoveryEvents::didFailRegistration, result);
      }
      return;
    }
  }

  void rename() {
    char* alternative = avahi_alternative_service_name(name.c_str());
    // Delivered before the assignment, so the task captures the old name as takenName. The string
    // from avahi_alternative_service_name is released with avahi_free.
    deliver(&ServiceDiscoveryEvents::didRename, name, std::string(alternative));
    name = alternative;
    avahi_free(alternative);
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto& self = *static_cast<Impl*>(context);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // Reports the name in effect now, that is, after any renames.
        self.deliver(&ServiceDiscoveryEvents::didRegister, self.name);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host announced the name: take the next one.
        self.rename();
        // The reset empties the group, so announce passes its emptiness check and adds the service
        // under the new name.
        avahi_entry_group_reset(group);
        self.announce();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self.deliver(&ServiceDiscoveryEvents::didFailRegistration,
                     avahi_client_errno(avahi_entry_group_get_client(group)));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  // Replaces any resolution still running. The lookup uses the current, possibly renamed, name and
  // needs a client in the RUNNING state.
  bool startResolving(std::chrono::milliseconds timeout) {
    stopResolving();
    if (client == nullptr || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
      return false;
    }
    resolver = avahi_service_resolver_new(
        client, interface(), AVAHI_PROTO_UNSPEC, name.c_str(), service.type.c_str(),
        service.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags{}, &Impl::resolved, this);
    if (resolver == nullptr) {
      return false;
    }
    timeval deadline{};
    // The deadline is now plus timeout milliseconds; 2000 ms sets it two seconds ahead. When it
    // fires, stopResolving frees the resolver, so a timed-out resolution delivers no event.
    avahi_elapse_time(&deadline, static_cast<unsigned>(timeout.count()), 0);
    const AvahiPoll* api = avahi_threaded_poll_get(poll);
    resolveDeadline = api->timeout_new(
        api, &deadline,
        [](AvahiTimeout*, void* context) { static_cast<Impl*>(context)->stopResolving(); }, this);
    return true;
  }

  // Idempotent, since each pointer is nulled after it is freed. It is called from the timeout,
  // resolved, clientFailed, startResolving and the destructor.
  void stopResolving() {
    if (resolver != nullptr) {
      avahi_service_resolver_free(resolver);
      resolver = nullptr;
    }
    if (resolveDeadline != nullptr) {
      avahi_threaded_poll_get(poll)->timeout_free(resolveDeadline);
      resolveDeadline = nullptr;
    }
  }

  static void resolved(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char* hostName,
                       const AvahiAddress*, std::uint16_t, AvahiStringList*, AvahiLookupResultFlags,
                       void* context) {
    auto& self = *static_cast<Impl*>(context);
    if (event == AVAHI_RESOLVER_FOUND) {
      self.deliver(&ServiceDiscoveryEvents::didResolve, std::string(hostName));
    } else if (const int code = avahi_client_errno(self.client); code != AVAHI_ERR_TIMEOUT) {
      self.deliver(&ServiceDiscoveryEvents::didFailResolution, code);
    }
    // Each resolve yields at most one event. The resolver and its deadline are dropped after the
    // first answer.
    self.stopResolving();
  }
};

std::unique_ptr<ServiceDiscovery> ServiceDiscovery::publish(std::shared_ptr<MainLoop> mainLoop,
                                                            Service service,
                                                            ServiceDiscoveryEvents events,
                                                            int* error) {
  auto impl = std::make_unique<Impl>();
  impl->mainLoop = std::move(mainLoop);
  // The name is copied before service is moved from, so it is read while still intact.
  impl->name = service.name;
  impl->service = std::move(service);
  impl->events = std::make_shared<const ServiceDiscoveryEvents>(std::move(events));
  // When the poll cannot be created, connect never runs and the error reports no memory.
  int code = AVAHI_ERR_NO_MEMORY;
  impl->poll = avahi_threaded_poll_new();
  // The client is made before the thread runs, so its first callbacks need no lock.
  if (impl->poll == nullptr || !impl->connect(&code) || avahi_threaded_poll_start(impl->poll) < 0) {
    // On failure, impl goes out of scope here, and ~Impl frees whatever part was already created.
    if (error != nullptr) {
      *error = code;
    }
    return nullptr;
  }
  return std::unique_ptr<ServiceDiscovery>(new ServiceDiscovery(std::move(impl)));
}

ServiceDiscovery::ServiceDiscovery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServiceDiscovery::~ServiceDiscovery() = default;

bool ServiceDiscovery::resolve(std::chrono::milliseconds timeout) {
  // startResolving touches the client and resolver that the poll thread also uses, so it runs
  // under the poll's lock.
  avahi_threaded_poll_lock(impl_->poll);
  const bool started = impl_->startResolving(timeout);
  avahi_threaded_poll_unlock(impl_->poll);
  return started;
}

}  // namespace tamsel::platform
