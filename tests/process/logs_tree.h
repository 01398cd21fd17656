// The fixture of tests that read a "logs" folder: a temporary working folder
// with its logs/ folder, the configuration store pointed at it with a flat
// view built, and a pool with an empty string and data table.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/logcatalogue.h"
#include "tests/pool_environment.h"

inline void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class LogsTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/logs-tree-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    logs_ = root_ + "/logs";
    ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
    CFGReset();
    CFGSetDefPath(0);
    ASSERT_TRUE(_CFGSet(cfg::WorkDir, 0, (root_ + "/").c_str()));
    pool_ = MPNew();
    FilterBuild(pool_);
    st_ = std::make_unique<StringTable>(pool_);
    dt_ = std::make_unique<DataTable>(pool_, *st_);
    lm_pool = nullptr;
  }
  void TearDown() override {
    FilterBuild(nullptr);
    lm_pool = nullptr;
    dt_.reset();
    st_.reset();
    MPDelete(pool_);
    Shell("rm -rf '" + root_ + "'");
  }

  // Writes (or appends to) a file under logs/, making its folders.
  void Write(const std::string& rel, const std::string& text, bool append = false) {
    std::string path = logs_ + "/" + rel;
    Shell("mkdir -p \"$(dirname '" + path + "')\"");
    std::ofstream out(path, append ? std::ios::app | std::ios::binary : std::ios::binary);
    out << text;
  }
  std::string Path(const std::string& rel) const { return logs_ + "/" + rel; }

  std::string root_, logs_;
  void* pool_ = nullptr;
  std::unique_ptr<StringTable> st_;
  std::unique_ptr<DataTable> dt_;
};
