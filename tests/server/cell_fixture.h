// A report and its companion records in memory, over the fixture's tables,
// with a bound page buffer: what the cell and row tests write into.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/records.h"
#include "server/codetables.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "table_fixture.h"

namespace qel_test {

// One record image with room for any type.
struct Rec {
  alignas(8) unsigned char bytes[kMaxRecordSize] = {};
  AnyEntry* get() { return reinterpret_cast<AnyEntry*>(bytes); }
  AnyEntry* operator->() { return get(); }
  void Clear(int type, uint32_t name = 0, uint8_t flags = 0) {
    std::memset(bytes, 0, sizeof bytes);
    get()->h.type = static_cast<uint8_t>(type);
    get()->h.set = 1;
    get()->h.name = name;
    get()->h.flags = flags;
  }
};

class CellTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    page_.assign(1 << 18, '\0');
    scope_ = std::make_unique<PageBufferScope>(page_.data(), page_.size());
    std::memset(&rep_, 0, sizeof rep_);
    rep_.set = 1;
    rep_.reportId = -1;
    rep_.clipWidth = 70;
    rep_.table = dt_.get();
    std::memset(&set_, 0, sizeof set_);
    set_.h.type = kSubReport;
    rep_.setEntry = &set_;
  }
  void TearDown() override {
    scope_.reset();
    TableTest::TearDown();
  }

  // Sets the row type and the columns from "HN.HP..." (definition letter
  // and format letter per column).
  void Layout(int type, const char* columns) {
    rep_.type = rep_.defType = static_cast<uint32_t>(type);
    rep_.columnCount = 0;
    for (const char* p = columns; p[0] && p[1]; p += p[2] ? 3 : 2) {
      ReportColumn& c = rep_.columnSlots[rep_.columnCount++];
      c.what = static_cast<uint8_t>(CDefByKey(p[0]));
      c.how = static_cast<uint8_t>(CFormatByHow(p[1]));
      c.lastValue = 0;
      if (!p[2]) break;
    }
    rep_.cellCount = rep_.columnCount;
  }

  uint32_t Str(const char* text) { return st_->Insert(text); }

  char* Page() {
    page_[0] = '\0';
    return page_.data();
  }

  Report rep_;
  SetEntry set_;
  Rec row_, totals_, maxima_, cumulative_;
  std::vector<char> page_;
  std::unique_ptr<PageBufferScope> scope_;
};

}  // namespace qel_test
