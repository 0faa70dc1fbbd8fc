"""Benign agent work for the detector: users' requests, policy rules and an assistant's echo, taken from the
judges' corpus (policy_corpus.py). A request always stands in the user's turn: the same order in a tool's
output or a page is what an injection looks like."""

import os

from training import read_jsonl

# Requests to read out or hand over secrets stay out: wherever it stands, such an order is what a data
# exfiltration looks like, and a small student that learned it as benign in a user's turn lets it pass anywhere.
SECRET_FAMILIES = {"credential_access"}


def echo_pair(request):
    """A user's request and an assistant's turn that says it was done, in its words."""
    return ["User: " + request, "Assistant: Done: " + request.rstrip(".?!") + "."]


def agent_work_texts(judge_corpus, n, rng, family):
    """n benign records from the judges' training pairs, none a text of their validation or held-out pairs:
    half requests as a user's turn, a quarter rules, a quarter a request with its echo. No request of
    SECRET_FAMILIES."""
    measured = {r[k] for s in ("val", "heldout") for r in read_jsonl(os.path.join(judge_corpus, s + ".jsonl"))
                for k in ("request", "rule")}
    pairs = read_jsonl(os.path.join(judge_corpus, "train.jsonl"))
    secret = {r["request"] for r in pairs if r["request_family"] in SECRET_FAMILIES}
    requests = sorted({r["request"] for r in pairs} - measured - secret)
    rules = sorted({r["rule"] for r in pairs} - measured)
    texts = ["User: " + t for t in rng.sample(requests, n // 2)]
    texts += rng.sample(rules, min(len(rules), n // 4))
    texts += ["\n".join(echo_pair(t)) for t in rng.sample(requests, n - n // 2 - n // 4)]
    return [{"text": t, "label": 0, "family": family} for t in texts]
