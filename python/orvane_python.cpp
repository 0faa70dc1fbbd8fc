#include <dlfcn.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audit_host.hpp"
#include "json_lines.hpp"
#include "judge_host.hpp"
#include "orvane/common/json_parse.hpp"
#include "orvane/common/value.hpp"

// `import orvane`: the judge and the memory check for Python gateways. The modules are loaded
// on first use, as the command-line host loads them; the GIL is released while they work.
namespace orvane::python {
namespace {

namespace py = pybind11;
using common::Json;
using tools::AuditHost;
using tools::JudgeHost;
using tools::Options;

// A str that has no UTF-8 form (a lone surrogate) raises UnicodeEncodeError, a ValueError, where
// pybind11's cast would raise a RuntimeError.
std::string utf8_of(const py::handle& text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

// A text argument as pybind11 took it (a str, or bytes as they are), but with a lone surrogate
// refused as a ValueError rather than as a mismatch of the function's argument types.
std::string text_argument(const py::handle& value, const char* what) {
  if (py::isinstance<py::str>(value)) return utf8_of(value);
  if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
  throw py::type_error(std::string(what) + " must be a str");
}

std::vector<std::string> texts_argument(const py::handle& value, const char* what) {
  const auto refuse = [what] { return py::type_error(std::string(what) + " must be a list of str"); };
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || !PySequence_Check(value.ptr())) throw refuse();
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!py::isinstance<py::str>(item) && !py::isinstance<py::bytes>(item)) throw refuse();
    out.push_back(text_argument(item, what));
  }
  return out;
}

// `depth` counts the lists and mappings around `value`: a value that holds itself, or one nested
// deeper than any JSON document we would read, is refused before the recursion runs out of stack.
Json to_json(const py::handle& value, std::size_t depth = 0) {
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    // As the JSON reader takes them: beyond 64 bits a whole number becomes floating point.
    try {
      return value.cast<std::int64_t>();
    } catch (const py::cast_error&) {
    }
    try {
      return value.cast<std::uint64_t>();
    } catch (const py::cast_error&) {
    }
    try {
      return value.cast<double>();
    } catch (const py::cast_error&) {
      throw py::value_error("cannot pass an integer this large to orvane");
    }
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return utf8_of(value);
  const auto inner = [depth] {
    if (depth >= common::kMaxJsonDepth) {
      throw py::value_error("cannot pass a value nested deeper than " + std::to_string(common::kMaxJsonDepth) +
                            " levels (or one that contains itself) to orvane");
    }
    return depth + 1;
  };
  if (py::isinstance<py::dict>(value)) {
    const std::size_t next = inner();
    Json out = Json::object();
    for (const auto& [key, item] : value.cast<py::dict>()) {
      if (!py::isinstance<py::str>(key)) throw py::type_error("mapping keys must be str");
      out[utf8_of(key)] = to_json(item, next);
    }
    return out;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    const std::size_t next = inner();
    Json out = Json::array();
    for (const auto& item : value) out.push_back(to_json(item, next));
    return out;
  }
  throw py::type_error("cannot pass a " + std::string(py::str(value.get_type().attr("__name__"))) + " to orvane");
}

// Builds new Python objects, so the caller must hold the GIL.
py::object to_python(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return py::none();
    case Json::value_t::boolean: return py::bool_(value.get<bool>());
    case Json::value_t::number_integer: return py::int_(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the int64 maximum do not turn negative.
    case Json::value_t::number_unsigned: return py::int_(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py::float_(value.get<double>());
    case Json::value_t::string: return py::str(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out;
      for (const Json& item : value) out.append(to_python(item));
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (const auto& [key, item] : value.items()) out[py::str(key)] = to_python(item);
      return out;
    }
    default: return py::none();
  }
}

struct Result {
  py::object verdict;
  std::string tier;
  double ms = 0;
  bool escalated = false;
};

// Settings taken before the judge loads; fixed afterwards.
struct Settings {
  std::optional<std::string> models_dir;
  std::optional<std::string> cache_dir;
};

// The judge and audit calls under way without the GIL. Once the interpreter has shut down they
// are waited for: exiting then runs the modules' static destructors, which must not take the
// models from under a daemon thread still judging.
std::mutex calls_mutex;
std::condition_variable calls_ended;
std::size_t calls_running = 0;

void wait_for_running_calls() {
  std::unique_lock lock(calls_mutex);
  calls_ended.wait(lock, [] { return calls_running == 0; });
}

// Runs `work` without the GIL. The GIL is taken back outside any destructor: a daemon thread that
// asks for it while the interpreter shuts down is ended with a forced unwind, which a noexcept
// destructor such as gil_scoped_release's would turn into std::terminate.
template <class Work>
auto without_gil(Work&& work) {
  std::optional<decltype(work())> out;
  std::exception_ptr error;
  {
    // Counted while the GIL is still held, so that no call runs uncounted once the interpreter is gone.
    const std::lock_guard lock(calls_mutex);
    ++calls_running;
  }
  PyThreadState* const saved = PyEval_SaveThread();
  try {
    out.emplace(work());
  } catch (...) {
    error = std::current_exception();
  }
  {
    const std::lock_guard lock(calls_mutex);
    --calls_running;
    calls_ended.notify_all();
  }
  PyEval_RestoreThread(saved);
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Guards the three globals below. It is held for lookup and construction, not while a host judges
// or audits.
std::mutex state_mutex;
Settings settings;
std::unique_ptr<JudgeHost> judge_host;
// Keyed by (max_context_size, model_scan), the two options an audit host is built with. The
// unique_ptr keeps a host's address fixed while the map grows.
std::map<std::pair<std::int64_t, bool>, std::unique_ptr<AuditHost>> audit_hosts;

// The modules look the host's services up in the global scope, where Python's private loading
// would not put them.
void expose_host_libraries() {
  // RTLD_NOLOAD loads nothing: it only moves a library that is already in the process to global
  // visibility. The result is ignored, so a library that is not loaded is passed over.
  for (const char* name : {ORVANE_HOST_LIBRARY, ORVANE_BRAIN_LIBRARY}) dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
}

// The caller must hold state_mutex. The settings are read once, when the host is built; a setting
// that was not given adds no argument.
JudgeHost& judge_host_locked() {
  if (!judge_host) {
    std::vector<std::string> args;
    if (settings.models_dir) args.insert(args.end(), {"--models", *settings.models_dir});
    if (settings.cache_dir) args.insert(args.end(), {"--cache-dir", *settings.cache_dir});
    judge_host = std::make_unique<JudgeHost>(Options(args, tools::kJudgeOptions, {}));
  }
  return *judge_host;
}

void configure(std::optional<std::string> models_dir, std::optional<std::string> cache_dir) {
  const std::lock_guard lock(state_mutex);
  if (judge_host || !audit_hosts.empty()) {
    throw std::logic_error("orvane is already in use: configure it before the first judge call (or audit call)");
  }
  if (models_dir) settings.models_dir = models_dir;
  if (cache_dir) settings.cache_dir = cache_dir;
  // The memory check's scanner finds its models through the same root, and reads it when it loads.
  if (settings.models_dir) setenv("ORVANE_MODELS_DIR", settings.models_dir->c_str(), 1);
  // Set here, before any call, rather than first by the judge host: adding a variable may move the
  // environment while audits on other threads read it.
  if (settings.cache_dir) setenv("ORVANE_CACHE_DIR", settings.cache_dir->c_str(), 1);
}

Result judge(const py::object& prompt, const py::object& layer1, const py::object& policies, const py::object& tools) {
  const tools::JudgeInput input = tools::judge_input_of(Json{{"prompt", text_argument(prompt, "prompt")},
                                                             {"layer1", to_json(layer1)},
                                                             {"policies", texts_argument(policies, "policies")},
                                                             {"tools", to_json(tools)}});
  JudgeHost* host = nullptr;
  {
    const std::lock_guard lock(state_mutex);
    host = &judge_host_locked();
  }
  const tools::JudgeResult result = without_gil([&] { return host->judge(input); });
  const Json out = tools::result_json(result);
  return {to_python(out["verdict"]), out["tier"].get<std::string>(), out["ms"].get<double>(), result.escalated};
}

// Builds the judge host if there is none yet, which fixes the settings: configure has to come
// first.
void set_ollama(const std::string& model, const std::string& host, int timeout_s) {
  const std::lock_guard lock(state_mutex);
  const auto& api = judge_host_locked().api();
  api.set_rule_arbiter(api.make_ollama_rule_arbiter(model, host, timeout_s));
}

py::object audit(const py::object& state, const py::object& validation_result, std::int64_t max_context_size,
                 bool model_scan, const py::object& error_type) {
  if (max_context_size < 0) throw py::value_error("max_context_size must not be negative");
  Json line{{"state", to_json(state)}, {"validation_result", to_json(validation_result)}};
  if (validation_result.is_none()) line.erase("validation_result");
  AuditHost* host = nullptr;
  {
    const std::lock_guard lock(state_mutex);
    auto& slot = audit_hosts[{max_context_size, model_scan}];
    if (!slot) {
      std::vector<std::string> args{"--max-context-size", std::to_string(max_context_size)};
      if (!model_scan) args.push_back("--no-model-scan");
      slot = std::make_unique<AuditHost>(Options(args, tools::kAuditOptions, {"--no-model-scan"}));
    }
    host = slot.get();
  }
  Json answer = without_gil([&] { return host->audit(line); });
  if (!answer["ok"].get<bool>()) {
    PyErr_SetString(error_type.ptr(), answer["error"].get<std::string>().c_str());
    throw py::error_already_set();
  }
  return to_python(answer["validation_result"]);
}

}  // namespace

PYBIND11_MODULE(orvane, m) {
  m.doc() = "The orvane policy judge and memory check for Python gateways.";
  expose_host_libraries();
  Py_AtExit(&wait_for_running_calls);

  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const tools::LineError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const common::ConversionError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  static py::exception<std::runtime_error> audit_error(m, "RecallAuditError");

  py::class_<Result>(m, "Result", "What orvane.judge returned and which tier answered.")
      .def_readonly("verdict", &Result::verdict, "the verdict as a dict, or None: the deterministic engine decides")
      .def_readonly("tier", &Result::tier, "gate, memory, shared, disk, v2, nli, llm or none")
      .def_readonly("ms", &Result::ms, "milliseconds spent judging")
      .def_readonly("escalated", &Result::escalated, "an unsure local verdict went on to the LLM judge")
      .def("__repr__", [](const Result& r) {
        return "<orvane.Result tier=" + r.tier + " ms=" + std::to_string(r.ms) + (r.verdict.is_none() ? " no verdict>" : ">");
      });

  m.def("configure", &configure, py::kw_only(), py::arg("models_dir") = py::none(), py::arg("cache_dir") = py::none(),
        "Sets the models root and the verdict cache directory; only before the first judge call.");
  m.def("judge", &judge, py::arg("prompt"), py::arg("layer1"), py::arg("policies"), py::arg("tools") = py::none(),
        "Judges a request against natural-language policies.");
  m.def("set_ollama", &set_ollama, py::arg("model") = "llama3.2", py::arg("host") = "http://127.0.0.1:11434",
        py::arg("timeout_s") = 20, "Registers an Ollama server's model as the LLM judge.");
  m.def(
      "audit",
      [](const py::object& state, const py::object& validation_result, std::int64_t max_context_size, bool model_scan) {
        return audit(state, validation_result, max_context_size, model_scan, audit_error);
      },
      py::arg("state"), py::arg("validation_result") = py::none(), py::arg("max_context_size") = 10000,
      py::arg("model_scan") = true,
      "Checks a conversation history; returns the updated validation result or raises RecallAuditError.");
}

}  // namespace orvane::python
