#include "http/server/connection_admission.hpp"

#include <chrono>

#include "http/connection/connection.hpp"

namespace tamsel::http {

void ConnectionAdmission::setCapacity(std::size_t capacity, double pressureShare) {
  capacity_ = capacity;
  pressureThreshold_ = static_cast<std::size_t>(static_cast<double>(capacity) * pressureShare);
}

bool ConnectionAdmission::admit(Connection& connection) {
  const std::lock_guard lock(mutex_);
  if (count_.load(std::memory_order_relaxed) >= capacity_.load(std::memory_order_relaxed)) {
    const std::shared_ptr<Connection> victim = chooseVictim();
    if (!victim) {
      return false;
    }
    victim->shed("Closing socket %i to admit a new connection");
  }
  connection.admittedPrevious_ = nullptr;
  connection.admittedNext_ = open_;
  if (open_ != nullptr) {
    open_->admittedPrevious_ = &connection;
  }
  open_ = &connection;
  count_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void ConnectionAdmission::release(Connection& connection) {
  const std::lock_guard lock(mutex_);
  if (connection.admittedPrevious_ != nullptr) {
    connection.admittedPrevious_->admittedNext_ = connection.admittedNext_;
  } else {
    open_ = connection.admittedNext_;
  }
  if (connection.admittedNext_ != nullptr) {
    connection.admittedNext_->admittedPrevious_ = connection.admittedPrevious_;
  }
  connection.admittedPrevious_ = nullptr;
  connection.admittedNext_ = nullptr;
  count_.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionAdmission::closeAll(const char* reason) {
  const std::lock_guard lock(mutex_);
  for (Connection* open = open_; open != nullptr; open = open->admittedNext_) {
    if (const std::shared_ptr<Connection> connection = open->weak_from_this().lock()) {
      connection->shed(reason);
    }
  }
}

std::shared_ptr<Connection> ConnectionAdmission::chooseVictim() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // A head younger than this has not been waited for: it may not even have been read yet.
  // In a flood of newcomers that shed heads faster than new ones arrive, the oldest head left
  // would otherwise be a client that connected a moment ago, about to be served.
  constexpr std::chrono::seconds kHeadGrace{1};
  std::shared_ptr<Connection> oldestHead;
  Clock::time_point oldestSince = Clock::time_point::max();
  std::shared_ptr<Connection> slowestBody;
  double slowestRate = 0;
  // A connection on the list is alive: one being destroyed waits for this lock to leave it.
  for (Connection* open = open_; open != nullptr; open = open->admittedNext_) {
    std::shared_ptr<Connection> candidate = open->weak_from_this().lock();
    if (!candidate) {
      continue;  // being destroyed: it leaves on its own
    }
    const Connection::Progress progress = candidate->progress();
    if (progress.stage == Connection::Stage::Head && progress.since < oldestSince) {
      oldestSince = progress.since;
      oldestHead = std::move(candidate);
    } else if (progress.stage == Connection::Stage::Body) {
      const double seconds =
          std::max(std::chrono::duration<double>(now - progress.since).count(), 1e-3);
      const double rate = static_cast<double>(progress.bodyBytes) / seconds;
      if (!slowestBody || rate < slowestRate) {
        slowestRate = rate;
        slowestBody = std::move(candidate);
      }
    }
  }
  if (oldestHead && (now - oldestSince >= kHeadGrace || !slowestBody)) {
    return oldestHead;
  }
  return slowestBody;
}

}  // namespace tamsel::http
