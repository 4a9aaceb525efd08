/*
 * Checks the channel between worker and window: order, wake-ups, and what each end notices when
 * the other is destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desk/channel.hpp"

namespace {

using namespace desk;

TEST(Channel, SendsInOrderAndTellsEmptyFromGone) {
  int wakes = 0;
  auto [sender, receiver] = make_channel<std::string>([&] { ++wakes; });
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::Empty);
  EXPECT_TRUE(sender.send("one"));
  EXPECT_TRUE(sender.send("two"));
  // The callback runs once per message sent.
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(*receiver.try_receive().message, "one");
  { Sender<std::string> gone = std::move(sender); }
  EXPECT_EQ(*receiver.try_receive().message, "two") << "what was sent stays after the sender goes";
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::Disconnected);

  auto [lonely, dropped] = make_channel<int>();
  { Receiver<int> gone = std::move(dropped); }
  EXPECT_FALSE(lonely.send(1)) << "ignored once the receiver is gone";

  // From another thread, unbounded: a burst never blocks the sender.
  auto [worker, ui] = make_channel<int>();
  // The lambda must be mutable, since send is called on the sender it owns.
  std::thread burst([worker = std::move(worker)]() mutable {
    for (int i = 0; i < 100000; ++i) worker.send(i);
  });
  // Joining before anything is read leaves all 100000 messages queued, so a bounded channel would
  // hang here.
  burst.join();
  int next = 0;
  for (auto got = ui.try_receive(); got.status == ReceiveStatus::Message; got = ui.try_receive())
    ASSERT_EQ(*got.message, next++);
  EXPECT_EQ(next, 100000);
}

}  // namespace
