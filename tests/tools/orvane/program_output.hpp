#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs a shell command line; its exit status and whatever it wrote to standard output.
struct ProgramOutput {
  int status;
  std::string out;
};

inline ProgramOutput run_command(const std::string& command) {
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = pclose(out);
  return {WEXITSTATUS(status), text};
}
