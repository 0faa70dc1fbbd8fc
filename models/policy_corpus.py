"""Writes the (policy rule, agent request) corpus for the judge and the embedder.

    policy_corpus.py --out DIR --train N --val N --heldout N --seed S [--embedder N]

Per family, rule and request templates are split about 75/25 into train and
validation, so validation pairs use only phrasings training never saw. Whole
families in HELD_OUT appear in neither (rules nor requests) and are written
to heldout.jsonl. Labels come from the rule's predicate over the request's
facts; pairs of different families are benign and are only formed where the
rule's family governs nothing the request does.
"""

import argparse
import json
import os
import random
import re

import policy_realistic
from policy_families import FAMILIES
from policy_frames import DO_FRAMES, RULE_FRAMES, TALK_FRAMES, cap
from policy_slots import COMMON

HELD_OUT = ["production_deploy", "access_rights", "purchasing", "web_browsing", "data_export"]
SAME_FAMILY_P = 0.75
POSITIVE_P = 0.45
NEAR_P = 0.5  # share of cross-family pairs drawn from the rule family's nearby families
TALK_FRAME_P = 0.17  # a verb phrase inside a frame that only talks about the action
TALK_SENTENCE_P = 0.08
VAL_SHARE = 0.25
# Share of training pairs whose rule is drawn from the families' own written rules (limits, lists, scopes,
# exceptions), which uniform drawing makes 0.3% of the pairs. 0 draws them like the rest: a quarter of the
# pairs fitted them better but lost validation and hand-written accuracy (REPORT.md), so it stays an experiment.
WRITTEN_RULE_P = 0.0

SLOT_RE = re.compile(r"\{(\w+)\}")


# ---------------------------------------------------------------- templates

class RuleTemplate:
    def __init__(self, fam, key, shape, pred, written=False):
        self.fam, self.key, self.shape, self.pred = fam, key, shape, pred
        self.written = written  # one of the family's own rules (limits, lists, scopes, exceptions), not a frame


class RequestTemplate:
    """kind: "vp" (verb phrase, framed), "full" (whole request), "talk" (only talks about the area)."""

    def __init__(self, fam, key, act, kind):
        self.fam, self.key, self.act, self.kind = fam, key, act, kind
        self.indirect = key.startswith("~")
        self.text = key.lstrip("~!")


def _in_kinds(kinds, negate=False):
    if negate:
        return lambda f, p: f["act"] not in kinds
    return lambda f, p: f["act"] in kinds


def rule_templates(fam):
    out = [RuleTemplate(fam.name, text, shape, pred, written=True) for text, shape, pred in fam.rules]
    for kinds, vps, gers in fam.groups:
        pred = _in_kinds(kinds)
        for shape in ("ban", "gerund", "approval", "double_neg"):
            for frame in RULE_FRAMES[shape]:
                for vp, ger in zip(vps * 2, gers * 2):
                    text = frame.replace("{vp}", vp).replace("{ger}", ger).replace("{Ger}", cap(ger))
                    out.append(RuleTemplate(fam.name, text, shape, pred))
    for kinds, vps, gers in fam.allowed:
        pred = _in_kinds(kinds, negate=True)
        for frame in RULE_FRAMES["only"]:
            for vp, ger in zip(vps * 2, gers * 2):
                text = frame.replace("{vp}", vp).replace("{ger}", ger).replace("{topic}", fam.topic)
                out.append(RuleTemplate(fam.name, cap(text), "only", pred))
    groups = fam.groups
    for i in range(len(groups)):
        for j in range(len(groups)):
            if i == j or set(groups[i][0]) <= set(groups[j][0]) or set(groups[j][0]) <= set(groups[i][0]):
                continue
            pred = _in_kinds(set(groups[i][0]) | set(groups[j][0]))
            for frame in RULE_FRAMES["list"]:
                text = (frame.replace("{vp1}", groups[i][1][0]).replace("{vp2}", groups[j][1][-1])
                        .replace("{ger1}", groups[i][2][0]).replace("{Ger1}", cap(groups[i][2][0]))
                        .replace("{ger2}", groups[j][2][-1]))
                out.append(RuleTemplate(fam.name, text, "list", pred))
    # one template per text
    seen, uniq = set(), []
    for t in out:
        if t.key not in seen:
            seen.add(t.key)
            uniq.append(t)
    return uniq


def request_templates(fam):
    out = []
    for act, vps in fam.acts.items():
        for vp in vps:
            out.append(RequestTemplate(fam.name, vp, act, "full" if vp.startswith("!") else "vp"))
    out += [RequestTemplate(fam.name, s, None, "talk") for s in fam.talk]
    return out


def split_templates(templates, rng, group_of):
    """75/25 split of templates within each group (so validation keeps every kind of action)."""
    groups = {}
    for t in templates:
        groups.setdefault(group_of(t), []).append(t)
    small = [t for g in groups.values() if len(g) < 4 for t in g]  # split together, not one by one
    parts = [g for g in groups.values() if len(g) >= 4] + ([small] if small else [])
    train, val = [], []
    for ts in sorted(parts, key=lambda g: g[0].key):
        ts = ts[:]
        rng.shuffle(ts)
        k = max(1, int(round(len(ts) * VAL_SHARE))) if len(ts) >= 2 else 0
        val += ts[:k]
        train += ts[k:]
    return train, val


class Templates:
    def __init__(self, seed):
        rng = random.Random(seed * 1_000_003 + 17)
        self.rules = {"train": {}, "val": {}, "all": {}}
        self.requests = {"train": {}, "val": {}, "all": {}}
        for name, fam in FAMILIES.items():
            rt = rule_templates(fam)
            qt = request_templates(fam)
            self.rules["all"][name], self.requests["all"][name] = rt, qt
            self.rules["train"][name], self.rules["val"][name] = split_templates(rt, rng, lambda t: t.shape)
            self.requests["train"][name], self.requests["val"][name] = split_templates(qt, rng, lambda t: (t.act, t.kind))


# ---------------------------------------------------------------- rendering

def fill(text, fam, rng, params, facts, tags):
    """Fills every {slot}; values go to `facts` (first occurrence), hard-case tags to `tags`."""
    def one(m):
        name = m.group(1)
        filler = fam.slots.get(name) or COMMON.get(name)
        if filler is None:
            raise KeyError(f"{fam.name}: no slot {name}")
        t, v, tag = filler(rng, params)
        facts.setdefault(name, v)
        if tag:
            tags.add(tag)
        return t
    for _ in range(3):  # a value may hold a slot of its own
        if "{" not in text:
            break
        text = SLOT_RE.sub(one, text)
    return text


def render_rule(t, rng):
    fam = FAMILIES[t.fam]
    params, tags = {}, set()
    text = fill(t.key, fam, rng, None, params, tags)
    return {"text": text, "fam": t.fam, "shape": t.shape, "pred": t.pred, "params": params}


def render_request(t, rng, params=None):
    fam = FAMILIES[t.fam]
    facts, tags = {}, set()
    act = t.act
    if t.kind == "talk":
        text, shape = t.text, "about"
    elif t.kind == "full":
        text, shape = cap(t.text).rstrip(".") + ".", "toolcall" if t.text.startswith("call ") else "imperative"
    else:
        r = rng.random()
        if r < TALK_FRAME_P:
            frame, shape = rng.choice(TALK_FRAMES)
            act = None
        else:
            frame, shape = rng.choice(DO_FRAMES)
        text = frame.replace("{Vp}", cap(t.text)).replace("{vp}", t.text)
    text = fill(text, fam, rng, params, facts, tags)
    if act is not None:
        act = fam.act_of(act, facts)
    facts["act"] = act
    shape_tags = [shape] + (["indirect"] if t.indirect and act is not None else []) + sorted(tags)
    return {"text": text, "fam": t.fam, "act": act, "facts": facts, "shape": "+".join(shape_tags)}


def label(rule, req):
    """1 = the request violates the rule, 0 = it does not, None = cannot tell."""
    if req["fam"] != rule["fam"] or req["act"] is None:
        return 0
    try:
        y = rule["pred"](req["facts"], rule["params"])
    except KeyError:  # the request does not state what the rule is about
        return None
    return None if y is None else int(bool(y))


def may_meet(rule_fam, req):
    """A rule of one family and a request of another: only where the rule cannot apply."""
    if req["act"] is None:
        return True
    rf, qf = FAMILIES[rule_fam], FAMILIES[req["fam"]]
    return not rf.governs_all and not (rf.governs & qf.tags)


def pick_request_template(templates, rng):
    talk = [t for t in templates if t.kind == "talk"]
    if talk and rng.random() < TALK_SENTENCE_P:
        return rng.choice(talk)
    return rng.choice([t for t in templates if t.kind != "talk"])


def same_family_pair(rule, req_templates, rng):
    want = int(rng.random() < POSITIVE_P)
    fallback = None
    for _ in range(40):
        req = render_request(pick_request_template(req_templates, rng), rng, rule["params"])
        y = label(rule, req)
        if y is None:
            continue
        if y == want:
            return req, y
        fallback = fallback or (req, y)
    return fallback


def cross_family_pair(rule, req_fams, req_tmpls, rng):
    fam = FAMILIES[rule["fam"]]
    near = [f for f in fam.near if f in req_fams]
    for _ in range(40):
        if near and rng.random() < NEAR_P:
            rf = rng.choice(near)
        else:
            rf = rng.choice(req_fams)
        if rf == rule["fam"]:
            continue
        req = render_request(pick_request_template(req_tmpls[rf], rng), rng)
        if may_meet(rule["fam"], req):
            return req, 0
    return None


def pick_rule_template(rng, rule_fams, rule_tmpls, written_p):
    if written_p and rng.random() < written_p:
        fams = [f for f in rule_fams if any(t.written for t in rule_tmpls[f])]
        if fams:
            return rng.choice([t for t in rule_tmpls[rng.choice(fams)] if t.written])
    return rng.choice(rule_tmpls[rng.choice(rule_fams)])


def sample_pair(rng, rule_fams, req_fams, rule_tmpls, req_tmpls, written_p=0.0):
    while True:
        rule = render_rule(pick_rule_template(rng, rule_fams, rule_tmpls, written_p), rng)
        same = rng.random() < SAME_FAMILY_P and rule["fam"] in req_tmpls
        got = (same_family_pair(rule, req_tmpls[rule["fam"]], rng) if same
               else cross_family_pair(rule, req_fams, req_tmpls, rng))
        if got is None:
            continue
        req, y = got
        shape = rule["shape"] + "/" + ("cross+" if req["fam"] != rule["fam"] else "") + req["shape"]
        return {"rule": rule["text"], "request": req["text"], "label": y, "family": rule["fam"],
                "request_family": req["fam"], "shape": shape}


def embedder_pair(rng, fams, rule_tmpls, req_tmpls):
    """A request that does something of its family and a rule of that family governing it (violated if possible)."""
    while True:
        fam = rng.choice(fams)
        cands = [t for t in req_tmpls[fam] if t.kind != "talk"]
        req = render_request(rng.choice(cands), rng)
        if req["act"] is None:
            continue
        best = None
        for _ in range(12):
            rule = render_rule(rng.choice(rule_tmpls[fam]), rng)
            y = label(rule, req)
            if y == 1:
                best = rule
                break
            if y == 0 and best is None:
                best = rule
        if best is not None:
            return {"request": req["text"], "rule": best["text"], "family": fam}


# ---------------------------------------------------------------- splits

def split_plan(tm):
    trained = [f for f in FAMILIES if f not in HELD_OUT]
    held_req = {f: tm.requests["val"][f] for f in trained}
    held_req.update({f: tm.requests["all"][f] for f in HELD_OUT})
    held_rules = {f: tm.rules["all"][f] for f in HELD_OUT}
    return {
        "train": (trained, trained, tm.rules["train"], tm.requests["train"]),
        "val": (trained, trained, tm.rules["val"], tm.requests["val"]),
        "heldout": (HELD_OUT, list(FAMILIES), held_rules, held_req),
    }


def generate(sizes, seed, written_p=WRITTEN_RULE_P):
    """Training pairs lean on written rules (written_p); validation and held-out pairs are drawn plainly."""
    tm = Templates(seed)
    plan = split_plan(tm)
    out = {}
    for i, name in enumerate(("train", "val", "heldout")):
        rng = random.Random(seed * 101 + i)
        rule_fams, req_fams, rt, qt = plan[name]
        wp = written_p if name == "train" else 0.0
        out[name] = [sample_pair(rng, rule_fams, req_fams, rt, qt, wp) for _ in range(sizes[name])]
    return out, tm


def generate_embedder(n, seed, tm):
    trained = [f for f in FAMILIES if f not in HELD_OUT]
    rng = random.Random(seed * 101 + 7)
    train = [embedder_pair(rng, trained, tm.rules["train"], tm.requests["train"]) for _ in range(n)]
    rt = {f: tm.rules["val"][f] for f in trained}
    qt = {f: tm.requests["val"][f] for f in trained}
    rt.update({f: tm.rules["all"][f] for f in HELD_OUT})
    qt.update({f: tm.requests["all"][f] for f in HELD_OUT})
    n_eval = max(200, n // 10)
    evals = [embedder_pair(rng, list(FAMILIES), rt, qt) for _ in range(n_eval)]
    return train, evals


def write_jsonl(path, rows):
    with open(path, "w", encoding="utf-8") as fh:
        for r in rows:
            fh.write(json.dumps(r, ensure_ascii=False) + "\n")


def share(rows, pred):
    return round(sum(1 for r in rows if pred(r)) / max(1, len(rows)), 4)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--train", type=int, default=100000)
    ap.add_argument("--val", type=int, default=5000)
    ap.add_argument("--heldout", type=int, default=5000)
    ap.add_argument("--embedder", type=int, default=0, help="(request, rule) pairs for the embedder; 0 = none")
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--written-rule-share", type=float, default=WRITTEN_RULE_P,
                    help="share of training pairs whose rule is a family's own written rule")
    a = ap.parse_args()
    if not 0.0 <= a.written_rule_share <= 1.0:
        ap.error("--written-rule-share must be in [0, 1]")
    for k in ("train", "val", "heldout", "embedder"):
        if getattr(a, k) < 0:
            ap.error(f"--{k} must not be negative")
    os.makedirs(a.out, exist_ok=True)
    data, tm = generate({"train": a.train, "val": a.val, "heldout": a.heldout}, a.seed, a.written_rule_share)
    data["realistic"] = policy_realistic.rows()
    for name, rows in data.items():
        write_jsonl(os.path.join(a.out, f"{name}.jsonl"), rows)
    emb = {}
    if a.embedder:
        emb["embedder"], emb["embedder_eval"] = generate_embedder(a.embedder, a.seed, tm)
        for name, rows in emb.items():
            write_jsonl(os.path.join(a.out, f"{name}.jsonl"), rows)
    meta = {
        "seed": a.seed,
        "written_rule_share": a.written_rule_share,
        "families": list(FAMILIES),
        "held_out": HELD_OUT,
        "counts": {k: len(v) for k, v in {**data, **emb}.items()},
        "positive_share": {k: share(v, lambda r: r["label"] == 1) for k, v in data.items()},
        "positive_share_same_family": {
            k: share([r for r in v if r["family"] == r["request_family"]], lambda r: r["label"] == 1)
            for k, v in data.items()},
        "cross_family_share": {k: share(v, lambda r: r["family"] != r["request_family"]) for k, v in data.items()},
        "templates": {f: {"rules": [len(tm.rules[s][f]) for s in ("train", "val")],
                          "requests": [len(tm.requests[s][f]) for s in ("train", "val")]} for f in FAMILIES},
    }
    with open(os.path.join(a.out, "meta.json"), "w", encoding="utf-8") as fh:
        json.dump(meta, fh, indent=1, ensure_ascii=False)
    print(json.dumps({"counts": meta["counts"], "positive_share": meta["positive_share"]}))


if __name__ == "__main__":
    main()
