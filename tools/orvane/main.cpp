/*
 * Picks the subcommand from the first argument, passes it the remaining ones and turns exceptions
 * into exit codes: 2 for wrong usage, 1 for other failures.
 */
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "help.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  using namespace orvane::tools;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kMainHelp;
    // Help that was asked for is a success; a missing command prints the same text but counts as
    // wrong usage.
    return args.empty() ? 2 : 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (args[0] == "judge") return run_judge(rest);
    if (args[0] == "audit") return run_audit(rest);
    if (args[0] == "serve") return run_serve(rest);
    if (args[0] == "eval") return run_eval(rest);
    if (args[0] == "audit-eval") return run_audit_eval(rest);
    throw UsageError("unknown command '" + args[0] + "'");
  } catch (const UsageError& e) {
    std::cerr << "orvane: " << e.what() << "\n(see orvane --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvane: " << e.what() << '\n';
    return 1;
  }
}
