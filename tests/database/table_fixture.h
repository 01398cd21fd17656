// A fresh string table and data table on a pool of their own for each test of
// the data table; a test may rebuild them with TearDown() and SetUp().
#pragma once

#include <gtest/gtest.h>

#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"

namespace qel_test {

class TableTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
  }
  void TearDown() override {
    delete dt_;
    delete st_;
    MPDelete(pool_);
  }

  void* pool_ = nullptr;       // holds both tables' pages
  StringTable* st_ = nullptr;  // the texts dt_'s records name
  DataTable* dt_ = nullptr;    // the table under test
};

}  // namespace qel_test
