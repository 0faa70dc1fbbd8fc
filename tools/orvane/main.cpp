#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "help.hpp"
#include "options.hpp"

namespace {

// Answers lost to a full disk or a closed pipe leave the stream failed and nothing else: the
// status must not claim they were written.
int written(int status) {
  std::cout.flush();
  if (std::cout) return status;
  std::cerr << "orvane: cannot write to standard output; answers were lost\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::tools;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kMainHelp;
    return written(args.empty() ? 2 : 0);
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (args[0] == "judge") return written(run_judge(rest));
    if (args[0] == "audit") return written(run_audit(rest));
    if (args[0] == "serve") return written(run_serve(rest));
    if (args[0] == "eval") return written(run_eval(rest));
    if (args[0] == "audit-eval") return written(run_audit_eval(rest));
    throw UsageError("unknown command '" + args[0] + "'");
  } catch (const UsageError& e) {
    std::cerr << "orvane: " << e.what() << "\n(see orvane --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvane: " << e.what() << '\n';
    return 1;
  }
}
