// Test programs that use memory pools include this header once: it creates the
// pools' mutex before the first test, as the program does at start-up.
#pragma once

#include <gtest/gtest.h>

#include "common/pool.h"

namespace qel_test {

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};

inline ::testing::Environment* const kPoolEnvironment =
    ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

}  // namespace qel_test
