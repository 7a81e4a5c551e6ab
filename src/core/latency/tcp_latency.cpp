#include "core/latency/tcp_latency.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fstream>
#include <mutex>

#include "core/latency/lookup_threads.hpp"
#include "runtime/runtime.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"

namespace vantrel {
namespace {

using Strand = asio::strand<asio::thread_pool::executor_type>;

// The ceiling for a computed limit; a bound passed to the LatencyProber constructor is not held to
// it.
constexpr std::size_t kMaxInFlight = 16'384;
// Waiting measurements are tried again after this when none is running that
// could free a descriptor.
constexpr std::chrono::milliseconds kDescriptorRetry{20};

bool is_descriptor_shortage(int error) { return error == EMFILE || error == ENFILE; }

// Both categories carry plain errno values, so they get the same wording as errors taken from
// errno; other categories use their own text.
std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == asio::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

struct Job {
  LatencyTarget target;
  std::chrono::milliseconds timeout{};
  std::function<void(LatencyOutcome)> done;
  // When the measurement was asked for: a wait for a descriptor ends at
  // this plus the time-out. Real time, as the connect's own timer.
  std::chrono::steady_clock::time_point asked{};
};

}  // namespace

namespace latency_detail {

struct Queue : std::enable_shared_from_this<Queue> {
  Queue(Runtime& rt, std::shared_ptr<HostResolver> res, std::size_t bound)
      : runtime(rt), resolver(std::move(res)), configured_limit(bound), limit(bound) {
    // The reactor behind sockets and timers opens its own descriptors on
    // first use; that use happens here, so that a measurement started when
    // descriptors are short never fails for the reactor's sake.
    asio::ip::tcp::socket socket(runtime.worker_pool());
    asio::steady_timer timer(runtime.worker_pool());
  }

  Runtime& runtime;
  std::shared_ptr<HostResolver> resolver;
  const std::size_t configured_limit;
  LookupThreads lookups;

  std::mutex mutex;
  std::deque<Job> waiting;
  std::size_t in_flight = 0;
  // The bound in force now, between 1 and configured_limit: put_back lowers it and release
  // restores it.
  std::size_t limit;
  std::size_t peak = 0;
  bool retry_scheduled = false;
  std::atomic<std::size_t> retries{0};

  void submit(Job job) {
    job.asked = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      waiting.push_back(std::move(job));
    }
    pump();
  }

  // Starts waiting jobs while slots are free.
  void pump() {
    while (true) {
      Job job;
      {
        std::lock_guard lock(mutex);
        // The check, the removal and the count happen under one lock, so two threads in pump can
        // neither take the same job nor pass the limit together.
        if (waiting.empty() || in_flight >= limit) return;
        job = std::move(waiting.front());
        waiting.pop_front();
        ++in_flight;
        peak = std::max(peak, in_flight);
      }
      // Outside the lock, which pump takes again on its next round.
      start(std::move(job));
    }
  }

  // A measurement ended (its `done` has not run yet).
  void release() {
    {
      std::lock_guard lock(mutex);
      --in_flight;
      // The lowered limit stays until no job waits; raising it earlier would run into the same
      // shortage again.
      if (waiting.empty()) limit = configured_limit;
    }
    pump();
  }

  // No descriptor was free: the job goes back to the front, and fewer run at
  // once until the queue has drained.
  void put_back(Job job) {
    retries.fetch_add(1);
    bool schedule = false;
    {
      std::lock_guard lock(mutex);
      --in_flight;
      waiting.push_front(std::move(job));
      // With 10 running, one put back leaves 9 and a limit of 9, so the job waits for another to
      // end. The minimum of 1 keeps the queue moving when nothing runs.
      limit = std::max<std::size_t>(1, in_flight);
      // While others run, their release calls pump; with none left only a timer can do so. The
      // flag keeps it to one timer at a time.
      if (in_flight == 0 && !retry_scheduled) schedule = retry_scheduled = true;
    }
    if (schedule) {
      runtime.run_after(kDescriptorRetry, [self = shared_from_this()] {
        {
          std::lock_guard lock(self->mutex);
          // Cleared before pump, so that a job which fails again for the same reason can schedule
          // the next retry.
          self->retry_scheduled = false;
        }
        self->pump();
      });
    }
  }

  void start(Job job);
};

}  // namespace latency_detail

using latency_detail::Queue;

namespace {

// One measurement under way; every handler runs on its strand.
struct Measurement : std::enable_shared_from_this<Measurement> {
  // The socket and the timer are built on the strand, so their handlers never overlap and the
  // members need no lock.
  Measurement(std::shared_ptr<Queue> p, Job j, Strand s)
      : prober(std::move(p)), job(std::move(j)), strand(s), socket(s), timer(s) {}

  std::shared_ptr<Queue> prober;
  Job job;
  Strand strand;
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  Clock::TimePoint start{};
  bool timed_out = false;

  // Must run once for each measurement that is not put back. The slot is freed before the
  // callback, so a slow callback does not hold up waiting jobs.
  void finish(LatencyOutcome outcome) {
    auto done = std::move(job.done);
    prober->release();
    done(std::move(outcome));
  }

  // No descriptor was free (`reason` says why): the job waits for one, but
  // not beyond its own time-out, after which the shortage is its outcome.
  void retry_later(const std::string& reason) {
    std::error_code ignored;
    socket.close(ignored);
    if (std::chrono::steady_clock::now() - job.asked >= job.timeout) {
      return finish(std::unexpected(format_text(texts::kLatencyConnectFailed, reason)));
    }
    prober->put_back(std::move(job));
  }

  void run() {
    Clock& clock = prober->runtime.clock();
    start = clock.now();
    std::error_code parse_error;
    const asio::ip::address literal = asio::ip::make_address(job.target.address, parse_error);
    if (!parse_error) {
      connect(literal);
      return;
    }
    // The guard counts the lookup as work of the runtime's pool, so joining
    // the runtime waits for it and its answer never lands on a pool that is gone.
    prober->lookups.run([self = shared_from_this(), work = asio::make_work_guard(strand)] {
      // The measured time starts with the lookup itself, not with the wait
      // for a lookup thread.
      self->start = self->prober->runtime.clock().now();
      auto addresses = self->prober->resolver->resolve(self->job.target.address);
      asio::post(self->strand, [self, addresses = std::move(addresses)]() mutable {
        self->resolved(std::move(addresses));
      });
    });
  }

  void resolved(std::expected<std::vector<asio::ip::address>, ResolveError> addresses) {
    if (!addresses) {
      if (addresses.error().out_of_descriptors) return retry_later(addresses.error().text);
      return finish(
          std::unexpected(format_text(texts::kLatencyResolveFailed, addresses.error().text)));
    }
    if (addresses->empty()) {
      return finish(std::unexpected(format_text(
          texts::kLatencyNoAddress, format_text("{}:{}", job.target.address, job.target.port))));
    }
    // Only the first address is tried.
    connect(addresses->front());
  }

  void connect(const asio::ip::address& address) {
    const asio::ip::tcp::endpoint endpoint(address, job.target.port);
    const int fd = ::socket(address.is_v4() ? AF_INET : AF_INET6,
                            SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      const int error = errno;
      if (is_descriptor_shortage(error)) return retry_later(os_error_text(error));
      return finish(
          std::unexpected(format_text(texts::kLatencyConnectFailed, os_error_text(error))));
    }
    std::error_code assign_error;
    socket.assign(endpoint.protocol(), fd, assign_error);
    if (assign_error) {
      ::close(fd);
      return finish(
          std::unexpected(format_text(texts::kLatencyConnectFailed, error_text(assign_error))));
    }
    timer.expires_after(job.timeout);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error) return;  // cancelled: the connect ended first
      self->timed_out = true;
      std::error_code ignored;
      self->socket.close(ignored);
    });
    socket.async_connect(endpoint, [self = shared_from_this()](const std::error_code& error) {
      self->connected(error);
    });
  }

  void connected(const std::error_code& error) {
    // Read first, before anything else happens.
    const Clock::TimePoint end = prober->runtime.clock().now();
    timer.cancel();
    std::error_code ignored;
    socket.close(ignored);
    // The flag counts even without an error, since the timer can fire when a successful connect is
    // already waiting for the strand. That case is reported as a time-out.
    if (!error && !timed_out) return finish(elapsed_whole_ms(start, end));
    if (timed_out || error == asio::error::timed_out) {
      return finish(std::unexpected(std::string(texts::kLatencyTimeout)));
    }
    finish(std::unexpected(format_text(texts::kLatencyConnectFailed, error_text(error))));
  }
};

}  // namespace

void Queue::start(Job job) {
  // Each measurement has its own strand, so different ones run in parallel. Its handlers hold a
  // shared pointer to it, which keeps it alive until the last one has run.
  auto measurement = std::make_shared<Measurement>(shared_from_this(), std::move(job),
                                                   asio::make_strand(runtime.worker_pool()));
  asio::post(measurement->strand, [measurement] { measurement->run(); });
}

std::uint64_t elapsed_whole_ms(Clock::TimePoint start, Clock::TimePoint end) {
  // Keeps a clock that stood still or went back from giving a huge unsigned number.
  if (end <= start) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
  const auto seconds = static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000);
  const auto nanos = static_cast<std::uint64_t>(elapsed.count() % 1'000'000'000);
  // Fractions are dropped: 1,234,999,999 ns is 1 s and 234,999,999 ns, which gives 1000 + 234 =
  // 1234.
  return seconds * 1000 + nanos / 1'000'000;
}

// A bound of 0 means one computed from the open-file limit. That happens once, here, so
// raise_open_file_limit has an effect on it only if it runs earlier.
LatencyProber::LatencyProber(Runtime& runtime, std::shared_ptr<HostResolver> resolver,
                             std::size_t max_in_flight)
    : impl_(std::make_shared<Queue>(
          runtime, std::move(resolver),
          max_in_flight == 0 ? latency_in_flight_limit() : max_in_flight)) {}

LatencyProber::~LatencyProber() = default;

void LatencyProber::measure(LatencyTarget target, std::chrono::milliseconds timeout,
                            std::function<void(LatencyOutcome)> done) {
  impl_->submit(Job{std::move(target), timeout, std::move(done)});
}

void LatencyProber::measure_all(std::vector<LatencyTarget> targets,
                                std::chrono::milliseconds timeout,
                                std::function<void(std::vector<LatencyOutcome>)> done) {
  struct Batch {
    std::mutex mutex;
    std::vector<LatencyOutcome> outcomes;
    std::size_t left = 0;
    std::function<void(std::vector<LatencyOutcome>)> done;
  };
  auto batch = std::make_shared<Batch>();
  batch->outcomes.assign(targets.size(), std::unexpected(std::string()));
  batch->left = targets.size();
  batch->done = std::move(done);
  if (targets.empty()) {
    impl_->runtime.spawn([batch] { batch->done({}); });
    return;
  }
  {
    // Queued in one go, so the batch keeps list order in the queue.
    const auto asked = std::chrono::steady_clock::now();
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      impl_->waiting.push_back(Job{std::move(targets[i]), timeout,
                                   [batch, i](LatencyOutcome outcome) {
                                     bool last = false;
                                     {
                                       std::lock_guard guard(batch->mutex);
                                       batch->outcomes[i] = std::move(outcome);
                                       last = --batch->left == 0;
                                     }
                                     if (last) batch->done(std::move(batch->outcomes));
                                   },
                                   asked});
    }
  }
  impl_->pump();
}

Runtime& LatencyProber::runtime() { return impl_->runtime; }

// The configured bound, not the one lowered during a shortage; it is constant and needs no lock.
std::size_t LatencyProber::max_in_flight() const { return impl_->configured_limit; }

std::size_t LatencyProber::peak_in_flight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

std::size_t LatencyProber::descriptor_retries() const { return impl_->retries.load(); }

// Raises the soft limit to the hard one and returns the soft limit then in force, or 0 when it
// cannot be read. With soft 1024 and hard 524288 it returns 524288; if the change is refused it
// returns 1024.
std::uint64_t raise_open_file_limit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
  if (limits.rlim_cur < limits.rlim_max) {
    rlimit raised = limits;
    if (raised.rlim_max == RLIM_INFINITY) {
      // The kernel refuses more than fs.nr_open.
      std::ifstream nr_open("/proc/sys/fs/nr_open");
      std::uint64_t most = 0;
      if (nr_open >> most && most > 0) raised.rlim_max = most;
    }
    raised.rlim_cur = raised.rlim_max;
    if (raised.rlim_cur != RLIM_INFINITY && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      return raised.rlim_cur;
    }
  }
  return limits.rlim_cur;
}

// Takes the descriptors in use and a reserve from the soft limit. With a limit of 1024 and 24
// counted, the reserve is 128 and 872 remain; with 65536 and 30 counted, 57314 remain and are cut
// to 16384.
std::size_t latency_in_flight_limit() {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 64;
  const std::uint64_t soft = limits.rlim_cur == RLIM_INFINITY
                                 ? kMaxInFlight * 2
                                 : static_cast<std::uint64_t>(limits.rlim_cur);
  // The count includes the entries "." and ".." and the descriptor of the listing itself, so it is
  // slightly high, which only lowers the result.
  std::uint64_t open_now = 0;
  if (DIR* fds = ::opendir("/proc/self/fd"); fds != nullptr) {
    while (::readdir(fds) != nullptr) ++open_now;
    ::closedir(fds);
  }
  // The rest of the program (engine pipes, HTTP, the webview, files) keeps
  // an eighth of the limit, and at least 64.
  const std::uint64_t reserve = std::max<std::uint64_t>(64, soft / 8);
  const std::uint64_t used = open_now + reserve;
  // The comparison keeps the unsigned subtraction from wrapping; when nothing is left, one
  // measurement at a time is still allowed.
  const std::uint64_t available = soft > used ? soft - used : 1;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(available, 1, kMaxInFlight));
}

}  // namespace vantrel
