/*
 * Holds a Responder to one answer per call, whether that answer comes from ok, error, destruction
 * or a move. The sink made by Recorder collects what arrives, and the inner scopes end each
 * responder's life before the answers are counted, so an extra answer from a destructor would show
 * up.
 */
#include "commands/responder.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "texts.hpp"

namespace vantrel::commands {
namespace {

struct Recorder {
  std::vector<Answer> answers;
  // The lambda captures this, so the Recorder has to outlive the responder and stay at the same
  // address.
  AnswerSink sink() {
    return [this](Answer answer) { answers.push_back(std::move(answer)); };
  }
};

TEST(Responder, AnswersOnceAndIgnoresLaterAnswers) {
  Recorder recorder;
  {
    Responder responder(recorder.sink());
    EXPECT_FALSE(responder.answered());
    responder.ok("true");
    EXPECT_TRUE(responder.answered());
    responder.error("late");
    responder.ok("false");
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].body, "true");
}

TEST(Responder, DestroyedWithoutAnswerAnswersTheError) {
  Recorder recorder;
  { Responder responder(recorder.sink()); }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].body, texts::kCommandNoAnswer);
}

TEST(Responder, MovedResponderCarriesTheOneAnswer) {
  Recorder recorder;
  {
    Responder first(recorder.sink());
    Responder second(std::move(first));
    // The moved-from object reports itself answered, so its destructor stays silent; otherwise two
    // answers would be counted.
    EXPECT_TRUE(first.answered());  // NOLINT(bugprone-use-after-move): the moved-from is empty
    second.error("boom");
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_EQ(recorder.answers[0].body, "boom");
}

TEST(Responder, MoveAssignOntoAPendingCallAnswersThatCall) {
  Recorder held;
  Recorder incoming;
  {
    Responder target(held.sink());
    Responder source(incoming.sink());
    // Assigning over an unanswered call settles it first: held gets the error answer, and target
    // then speaks for incoming.
    target = std::move(source);
    target.ok("null");
  }
  ASSERT_EQ(held.answers.size(), 1u);
  EXPECT_FALSE(held.answers[0].ok);
  ASSERT_EQ(incoming.answers.size(), 1u);
  EXPECT_EQ(incoming.answers[0].body, "null");
}

TEST(Responder, ThrowingSinkInDestructorDoesNotEndTheProgram) {
  {
    // An exception leaving a destructor ends the process, so reaching SUCCEED shows that the
    // destructor swallowed it.
    Responder responder([](Answer) { throw std::runtime_error("sink gone"); });
  }
  SUCCEED();
}

}  // namespace
}  // namespace vantrel::commands
