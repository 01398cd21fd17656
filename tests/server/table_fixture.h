// A fresh configuration and an empty report database (string table and data
// table on their own pool) per test, made the page kit's current tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "common/pool.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "server/namekeys.h"

namespace qel_test {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    pool_ = MPNew();
    st_ = std::make_unique<StringTable>(pool_);
    dt_ = std::make_unique<DataTable>(pool_, *st_);
    Set_ST(dt_.get(), st_.get());
  }
  void TearDown() override {
    Set_ST(nullptr, nullptr);
    dt_.reset();
    st_.reset();
    MPDelete(pool_);
  }
  void* pool_ = nullptr;
  std::unique_ptr<StringTable> st_;
  std::unique_ptr<DataTable> dt_;
};

}  // namespace qel_test
