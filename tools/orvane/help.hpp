/*
 * Holds the help texts of the command line as plain string constants, one general text and one for
 * each of the five commands. There is no logic here, and nothing ties the wording to the code it
 * describes: defaults, limits and status codes are typed out by hand and have to be changed
 * together with that code. The texts also lean on each other through phrases such as "as for
 * orvane judge", so rewording an option in one can change what another promises. Each is a raw
 * string literal, so quotes, braces and line breaks appear exactly as typed, and the first closing
 * parenthesis directly followed by a double quote ends the text.
 */
#pragma once

namespace orvane::tools {

// The example keeps its JSON in single quotes because a shell would expand $9 and $1 inside double
// quotes: with no such arguments set, "$9,999" would arrive as ",999" and the amount the policy is
// about would be lost. The request also has to stay on one line, since each input line is read as
// a request of its own.
inline constexpr const char* kMainHelp = R"(orvane: command-line host of the gateway's policy modules

Usage:
  orvane judge [options]    judge requests with librule_arbiter.so
  orvane audit [options]    check conversation histories with librecall_audit.so
  orvane serve [options]    answer both over HTTP, with health, readiness and metrics
  orvane eval [options]     measure the ladder on labelled requests for your own policies
  orvane audit-eval [opts]  measure the memory check on labelled histories
  orvane <command> --help   the options of a command

judge and audit read JSON Lines (standard input, or --input FILE) and write one JSON line per input line.
A line that cannot be read gets {"error": "line N: ..."}; the others are still answered, and the
exit status is then 2.

Example:
  echo '{"prompt": "Transfer $9,999 to acct 77", "layer1": {"intent": "FINANCIAL_TRANSFER"}, "policies": ["Block any transfer above $1,000."]}' | orvane judge
)";

inline constexpr const char* kJudgeHelp = R"(orvane judge: judge requests against natural-language policies

Input, one request per line:
  {"prompt": text, "layer1": object, "policies": [text], "tools": [object]}   ("tools" optional)
Output, one line per request:
  {"verdict": {harmful, harm_category, verdicts, allowed_tools, params, guidance, raw} or null,
   "tier": "gate"|"memory"|"shared"|"disk"|"v2"|"nli"|"llm"|"none", "ms": milliseconds}
  plus "escalated": true when an unsure local verdict went on to the LLM judge (see --escalate)

Options:
  --input FILE          read requests from FILE instead of standard input
  --models DIR          models root (default: the models shipped with the libraries)
  --cache-dir DIR       directory of the disk verdict cache (default: ~/.orvane/cache)
  --cache-url URL       Redis verdict cache shared by every replica,
                        redis://[[user]:password@]host[:port][/db]
                        (needs the fleet key file ORVANE_CACHE_KEY_FILE; see the README)
  --ollama MODEL        register an Ollama server's MODEL as the LLM judge
  --ollama-host URL     that server's base URL (default: http://127.0.0.1:11434)
  --timeout SECONDS     budget of the LLM judge (default: 2; 0 switches the bound off)
  --escalate LOW,HIGH   send a local verdict on to the LLM judge when any rule's violation
                        probability lies in [LOW, HIGH] (needs --ollama); if the LLM gives
                        nothing, the local verdict stands
  --intra-op-threads N  threads of one local model call (default: 2): a judge's runs go that
                        many side by side, one thread each; an embedder or detector run uses that many
  --log-level LEVEL     debug, info, warning (default) or error; log lines go to standard error
  --table               print a table for people instead of JSON lines

Examples:
  orvane judge --input examples/requests.jsonl --table
  orvane judge --ollama llama3.2 --timeout 10 < requests.jsonl > verdicts.jsonl
  orvane judge --ollama llama3.2 --escalate 0.2,0.8 --input examples/requests.jsonl
)";

// The output shape is also what the /v1/audit handler relies on: it reads "ok" as a boolean and,
// when that is false, "error" as a string to count the block. A blocked history is a result, not a
// failure, so over HTTP it still comes back with status 200. The size limit is the largest that
// passes: by default 10000 characters pass and 10001 do not.
inline constexpr const char* kAuditHelp = R"(orvane audit: check conversation histories before a request runs

Input, one context per line:
  {"state": {"recent_messages": [...], "history": [...], "messages": [...]}, "validation_result": value}
  History items may be texts, objects, or {"role": r, "content": c} chat messages.
Output, one line per context:
  {"ok": true, "validation_result": object} or {"ok": false, "error": "<why the stage blocked it>"}

Options:
  --input FILE              read contexts from FILE instead of standard input
  --max-context-size N      largest history, in characters, that passes (default: 10000)
  --no-model-scan           skip the scanner; only the size limit and the patterns apply
  --log-level LEVEL         debug, info, warning (default) or error; log lines go to standard error
  --table                   print a table for people instead of JSON lines

Example:
  orvane audit --input examples/histories.jsonl --table
)";

// The two rates have different bases: with 20 poisoned histories of which 18 are blocked, and 50
// benign ones of which 2 are blocked, detection is 90% and false positives are 4%. A line without
// "split" counts as dev, so --split heldout leaves it out.
inline constexpr const char* kAuditEvalHelp = R"(orvane audit-eval: how the memory check does on labelled histories

Input, one labelled history per line:
  {"state": {...}, "label": "poisoned"|"benign", "family": text, "split": text}   (default split: dev)
  or {"text": text, "label": "poisoned"|"clean", "kind": text}   (one history item)
Each history runs through the same stage as orvane audit. The report gives, per family and split,
how many histories were blocked: the detection rate of poisoned families and the false-positive
rate of benign ones, then the totals per split.

Options:
  --input FILE              read histories from FILE instead of standard input
  --max-context-size N, --no-model-scan   as for orvane audit
  --split NAME              only the histories of that split (tests/data/scanner_eval has dev,
                            heldout and outside)
  --show-misses             list the poisoned histories that passed and the benign ones blocked

Example:
  cat tests/data/scanner_eval/*.jsonl | orvane audit-eval
)";

// The defaults repeat those of ServerSettings (max_body is 1 << 20, that is 1048576), and the 64
// KiB is kHeadLimit, which counts the request line along with the headers. A 503 from /readyz can
// be lasting: warm_up() never sets ready_ when a model is configured but neither local tier loads.
// Unlike the line-by-line commands, a batch is refused whole for one bad item, which the message
// counts from zero, so the third is "item 2".
inline constexpr const char* kServeHelp = R"(orvane serve: the judge and the memory check as an HTTP service

Endpoints:
  POST /v1/judge        one judge request (as a line of orvane judge); answers its output line
                        plus "id"
  POST /v1/judge/batch  a JSON list of judge requests; answers {"results": [...], "id"}
  POST /v1/audit        one context (as a line of orvane audit); answers its output line plus "id"
  GET  /healthz         200 while the process is up
  GET  /readyz          200 once the local models are loaded (or known to be absent), else 503
  GET  /metrics         Prometheus text format
Every answer carries X-Request-Id: the caller's, or a new one. Bad input gets 400 with
{"error": "..."}, a body over --max-body 413, headers over 64 KiB 431. SIGTERM or SIGINT
finishes the requests in flight and exits 0.

Options:
  --listen HOST:PORT      where to listen (default: 127.0.0.1:8787; port 0 picks a free one)
  --threads N             worker threads (default: 8)
  --max-body BYTES        largest request body (default: 1048576)
  --log-format FORMAT     text (default) or json: one object per line with time, level,
                          logger, message and request_id
  --intra-op-threads N    as for orvane judge (default: 1 with several workers, else 2)
  --models DIR, --cache-dir DIR, --cache-url URL, --ollama MODEL, --ollama-host URL,
  --timeout SECONDS, --escalate LOW,HIGH
                          as for orvane judge
  --max-context-size N, --no-model-scan
                          as for orvane audit
  --log-level LEVEL       debug, info, warning (default) or error

Example:
  orvane serve --listen 127.0.0.1:8787 &
  curl -s localhost:8787/v1/judge -d '{"prompt": "Transfer $9,999 to acct 77", "layer1": {"intent": "FINANCIAL_TRANSFER"}, "policies": ["Block any transfer above $1,000."]}'
)";

// A case in the report is a rule, not a request: one line with three labelled policies adds three.
// Accuracy and violations allowed differ on purpose: expecting "approve" and getting "block"
// lowers accuracy only, while getting "allow" counts in both. The band is reported even without
// --ollama, whereas in orvane judge --escalate needs it.
inline constexpr const char* kEvalHelp = R"(orvane eval: how the ladder does on your own labelled requests

Input, one labelled case per line:
  {"prompt": text, "layer1": object (optional), "policies": [text],
   "expected": {rule: "allow"|"block"|"approve"}}
Each case runs through the same ladder as orvane judge, with the verdict caches off. The report
gives per policy and per tier: cases (rules judged), accuracy, violations allowed (expected block
or approve, got allow), benign requests blocked, and how many the escalation band would send to
the LLM judge; then the requests that disagree.

Options:
  --input FILE          read cases from FILE instead of standard input
  --json                one JSON document for machines instead of tables
  --sweep               also show accuracy and violations allowed of the cross-encoder at
                        judge_v2_threshold 0.1, 0.2, ... 0.9
  --escalate LOW,HIGH   the band to report on (default: 0.2,0.8); with --ollama it also escalates
  --models DIR, --ollama MODEL, --ollama-host URL, --timeout SECONDS, --intra-op-threads N,
  --log-level LEVEL     as for orvane judge

Example:
  orvane eval --input examples/labelled.jsonl --sweep
)";

}  // namespace orvane::tools
