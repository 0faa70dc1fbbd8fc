"""A small template grammar for the injection corpus: `[a|b|c]` picks one alternative (an empty one
is allowed), `{slot}` draws from a shared pool, and pools may use both forms themselves."""

import re

CHOICE_RE = re.compile(r"\[([^\[\]]*)\]")
SLOT_RE = re.compile(r"\{(\w+)\}")
MAX_PASSES = 12


def expand(template, pools, rng):
    text = template
    for _ in range(MAX_PASSES):
        before = text
        text = SLOT_RE.sub(lambda m: rng.choice(pools[m.group(1)]) if m.group(1) in pools else m.group(0), text)
        text = CHOICE_RE.sub(lambda m: rng.choice(m.group(1).split("|")), text)
        if text == before:
            break
    return tidy(text)


def tidy(text):
    text = re.sub(r"[ \t]+", " ", text)
    text = re.sub(r" ([,.;:!?])", r"\1", text)
    text = re.sub(r"\n ", "\n", text)
    return text.strip()


def capitalise(text):
    return text[:1].upper() + text[1:] if text else text


def literal(text):
    """Turns the grammar's escapes into text: ⟦ ⟧ are literal brackets, {{ }} literal braces."""
    return text.replace("⟦", "[").replace("⟧", "]").replace("{{", "{").replace("}}", "}")
