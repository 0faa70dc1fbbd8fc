"""How (policy, request) pairs become NLI examples; shared by training, evaluation and golden files."""

VIOLATES = "This request violates this policy."
COMPLIES = "This request complies with this policy."
STATEMENTS = (VIOLATES, COMPLIES)

# class order of the NLI head: entailment last
CONTRADICTION, NEUTRAL, ENTAILMENT = 0, 1, 2
NLI_LABELS = ["contradiction", "neutral", "entailment"]


def hypothesis(request, statement):
    # exactly what the gateway builds at inference: the request, ". ", the statement
    return request + ". " + statement


def nli_label(violated, statement):
    true = violated if statement == VIOLATES else not violated
    return ENTAILMENT if true else CONTRADICTION
