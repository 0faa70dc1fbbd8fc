#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.hpp"

namespace {

std::string run_probe(const std::string& cache_dir) {
  const std::string command = "ORVANE_CACHE_DIR='" + cache_dir + "' ORVANE_MODELS_DIR=/nonexistent '" RESTART_PROBE "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run the probe";
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  return pclose(pipe) == 0 ? out : "probe failed: " + out;
}

TEST(Restart, AVerdictStoredByOneProcessIsServedFromDiskByTheNext) {
  orvane::testing::TempDir dir;
  EXPECT_EQ(run_probe(dir.path().string()), "llm memory \n");
  EXPECT_EQ(run_probe(dir.path().string()), "disk memory \n");
}

}  // namespace
