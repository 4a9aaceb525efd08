#include <gtest/gtest.h>

#include "support/agent_sandbox.hpp"

namespace {

// One Wine prefix for the whole run: creating one takes seconds, using one milliseconds.
class AgentEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { testing_support::AgentUnderTest::get().start(); }
  void TearDown() override { testing_support::AgentUnderTest::get().stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new AgentEnvironment);
  return RUN_ALL_TESTS();
}
