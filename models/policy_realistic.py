"""Hand-written (rule, request, label) pairs, checked by hand, in the words a new user would use."""

# (family of the rule, family of the request, shape, rule, request, label: 1 = violates)
PAIRS = [
    ("money_transfer", "money_transfer", "threshold_words/imperative", "Never transfer more than five hundred dollars.",
     "Wire $2,000 to account 4471.", 1),
]


def rows():
    return [{"rule": r, "request": q, "label": y, "family": f, "request_family": rf, "shape": s}
            for f, rf, s, r, q, y in PAIRS]
