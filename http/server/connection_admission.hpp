#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tamsel::http {

class Connection;

/// Bounds the connections a server holds open. Below the capacity every connection is
/// admitted; at it, a new one is admitted by shedding the connection least likely to be a
/// client being served: the one that has waited longest for its request head (a second at
/// least), else the one whose body arrives at the lowest rate, else the oldest head.
/// Connections already answered are never shed, so sockets held open without progress cannot
/// lock a good client out. Thread-safe.
class ConnectionAdmission {
 public:
  /// Sets the capacity and the open count above which the server is under pressure.
  void setCapacity(std::size_t capacity, double pressureShare);
  /// Counts `connection` in, shedding another one first at the capacity; false (and not
  /// counted) when the capacity is reached and no connection can be shed.
  bool admit(Connection& connection);
  /// Counts an admitted connection out.
  void release(Connection& connection);
  /// Closes every admitted connection soon, on its own executor, logging `reason`.
  void closeAll(const char* reason);
  std::size_t count() const { return count_.load(std::memory_order_relaxed); }
  /// True while more connections are open than the pressure share of the capacity.
  bool underPressure() const {
    return count_.load(std::memory_order_relaxed) >
           pressureThreshold_.load(std::memory_order_relaxed);
  }

 private:
  /// The connection to shed for a newcomer, or null when every one is being answered.
  std::shared_ptr<Connection> chooseVictim();

  std::mutex mutex_;
  /// The admitted connections, linked through themselves so that counting one in or out
  /// allocates nothing.
  Connection* open_ = nullptr;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> capacity_{1024};
  std::atomic<std::size_t> pressureThreshold_{768};
};

}  // namespace tamsel::http
