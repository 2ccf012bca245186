#include "platform/main_loop.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace tamsel::platform {
namespace {

class AsioTimer : public MainLoopTimer {
 public:
  explicit AsioTimer(asio::io_context& context) : timer_(context) {}

  /// Arms the timer; the pending wait keeps the timer alive until it completes.
  void schedule(std::chrono::milliseconds delay, std::function<void()> task,
                std::shared_ptr<AsioTimer> self) {
    timer_.expires_after(delay);
    timer_.async_wait([self = std::move(self), task = std::move(task)](const asio::error_code& ec) {
      // A timer cancelled after it expired still completes without an error: the flag is
      // what decides.
      if (!ec && !self->cancelled_) {
        task();
      }
    });
  }

  void cancel() override {
    cancelled_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool cancelled_ = false;  // only touched on the loop's thread
};

class AsioMainLoop : public MainLoop {
 public:
  AsioMainLoop() : guard_(context_.get_executor()) {}

  void post(std::function<void()> task) override { asio::post(context_, std::move(task)); }

  std::shared_ptr<MainLoopTimer> postAfter(std::chrono::milliseconds delay,
                                           std::function<void()> task) override {
    auto timer = std::make_shared<AsioTimer>(context_);
    timer->schedule(delay, std::move(task), timer);
    return timer;
  }

  void run() override {
    context_.run();
    context_.restart();  // so that the loop can be run again after a stop
  }

  bool runOneFor(std::chrono::milliseconds timeout) override {
    const std::size_t handled =
        timeout.count() <= 0 ? context_.poll_one() : context_.run_one_for(timeout);
    if (context_.stopped()) {
      context_.restart();
    }
    return handled > 0;
  }

  void stop() override { context_.stop(); }

 private:
  asio::io_context context_{1};
  // Keeps run() waiting while no task is queued.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace

std::shared_ptr<MainLoop> MainLoop::create() {
  return std::make_shared<AsioMainLoop>();
}

}  // namespace tamsel::platform
