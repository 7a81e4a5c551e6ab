#pragma once
// Collects the answers a dispatcher gives, from any thread, and waits for them
// on a condition (never on a sleep).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/responder.hpp"

namespace vantrel::test {

class AnswerCollector {
 public:
  // The sink shares the collected answers, so a late answer never writes
  // into a collector that has gone.
  commands::AnswerSink sink() {
    return [inner = inner_](commands::Answer answer) {
      std::lock_guard lock(inner->mutex);
      inner->answers.push_back(std::move(answer));
      inner->changed.notify_all();
    };
  }

  // Waits (bounded, generously) until `count` answers have arrived.
  std::vector<commands::Answer> wait_for(std::size_t count = 1) {
    std::unique_lock lock(inner_->mutex);
    inner_->changed.wait_for(lock, std::chrono::seconds(60),
                             [&] { return inner_->answers.size() >= count; });
    return inner_->answers;
  }

  std::vector<commands::Answer> answers() {
    std::lock_guard lock(inner_->mutex);
    return inner_->answers;
  }

 private:
  struct Inner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<commands::Answer> answers;
  };
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

// Invokes one call and waits for its one answer.
inline commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                             std::string_view payload = "{}") {
  AnswerCollector collector;
  const bool accepted = dispatcher.invoke(command, payload, "main", collector.sink());
  EXPECT_TRUE(accepted) << command;
  if (!accepted) return {};
  auto answers = collector.wait_for(1);
  EXPECT_EQ(answers.size(), 1u) << command;
  return answers.empty() ? commands::Answer{} : answers.front();
}

}  // namespace vantrel::test
