#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/webview/webview.h"

namespace tev::webview {
namespace {

struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, nlohmann::json>> list;
  InvokeReply::Sink sink() {
    return [this](bool ok, nlohmann::json value) {
      std::lock_guard lock(mutex);
      list.emplace_back(ok, std::move(value));
    };
  }
};

TEST(InvokeReply, AnswersExactlyOnceAcrossThreads) {
  Answers answers;
  {
    auto reply = std::make_shared<InvokeReply>(answers.sink());
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([reply, i] {
        if (i % 2)
          reply->resolve(i);
        else
          reply->reject(i);
      });
    }
  }
  EXPECT_EQ(answers.list.size(), 1u);
}

TEST(InvokeReply, ADroppedReplyRejects) {
  Answers answers;
  { InvokeReply reply(answers.sink()); }
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_FALSE(answers.list[0].first);

  Answers answered;
  {
    InvokeReply reply(answered.sink());
    reply.resolve(nullptr);
  }
  ASSERT_EQ(answered.list.size(), 1u);
  EXPECT_TRUE(answered.list[0].first);
}

}  // namespace
}  // namespace tev::webview
