// One working folder for a whole test program that runs processing steps the
// way the program does: the configuration folder is chosen once per process,
// so every test of the program shares the folder (and empties what it uses).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/cfgfile.h"
#include "config/config.h"
#include "database/holder.h"

namespace qel_test {

class WorkFolder : public testing::Environment {
 public:
  // `config` is the first configuration file; the folder holds config/ and data/.
  explicit WorkFolder(std::string config) : config_(std::move(config)) {}
  void SetUp() override {
    char tmpl[] = "/tmp/qel-work-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    chmod(root.c_str(), 0755);  // servers a test starts may run as another user
    ASSERT_EQ(chdir(root.c_str()), 0);
    std::filesystem::create_directory("config");
    std::filesystem::create_directory("data");
    std::ofstream("config/qelvora.conf", std::ios::binary | std::ios::trunc) << config_;
    CFGSetDefPath(1);
    CFGLoad();
    SetDatabaseSetCountSource(CFGNumSets);
  }
  void TearDown() override {
    if (chdir("/") == 0) std::filesystem::remove_all(root);
  }
  static inline std::string root;

 private:
  std::string config_;
};

}  // namespace qel_test
