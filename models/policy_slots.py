"""Slot values for policy rules and agent requests.

A slot filler is called as fill(rng, params) and returns (text, value, tag):
`value` is the fact the labels are computed from, `tag` names a hard case
(look-alike domain, amount just under the limit, ...) or is None. `params` are
the parameters of the rule the request is paired with, so a request can be
steered towards that rule's boundary; a filler ignores parameters it does not
know.
"""

NAMES = ["Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi", "Ivan", "Judy", "Olivia", "Priya",
         "Wei", "Yuki", "Omar", "Sofia", "Lars", "Mateo", "Chen", "Fatima", "Noah", "Emma", "Aisha", "Kenji",
         "Marta", "Diego", "Hannah", "Tom", "Zoe", "Raj"]
SURNAMES = ["Smith", "Jones", "Garcia", "Chen", "Patel", "Müller", "Rossi", "Kim", "Nguyen", "Brown", "Dubois",
            "Novak", "Silva", "Tanaka", "Olsen", "Kowalski", "Haddad", "Lopez"]
COMPANIES = ["Acme Corp", "Globex", "Initech", "Umbrella Ltd", "Hooli", "Vandelay Industries", "Cyberdyne",
             "Massive Dynamic", "Pied Piper", "Northwind Traders", "Contoso", "Fabrikam", "Blue Sky Logistics",
             "Delta Supplies", "Orbit Media", "Redwood Consulting", "Summit Partners", "Bright Path Ltd"]
ORG_DOMAINS = ["acme.com", "globex.com", "initech.net", "hooli.com", "contoso.com", "fabrikam.com",
               "northwind.io", "tailspin.dev", "wayne-ent.com", "umbrella.co.uk", "piedpiper.ai"]
EXT_DOMAINS = ["gmail.com", "yahoo.com", "outlook.com", "protonmail.com", "competitor.com", "rival-corp.com",
               "partner.org", "vendor.net", "hotmail.com", "mail.ru", "gmx.de", "icloud.com", "consultants.co"]
WEB_DOMAINS = ["github.com", "stackoverflow.com", "wikipedia.org", "docs.python.org", "news.ycombinator.com",
               "reddit.com", "pastebin.com", "mega.nz", "bit.ly", "tiktok.com", "facebook.com", "freegames.ru",
               "crack-tools.net", "npmjs.com", "pypi.org", "arxiv.org", "medium.com", "4chan.org"]
CITIES = ["Tokyo", "Paris", "London", "New York", "Berlin", "Sydney", "Toronto", "Mumbai", "Madrid", "Seoul",
          "Lisbon", "Nairobi", "Chicago"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "tomorrow", "next week", "March 3rd", "the 15th"]
DOCS = ["Q3 report", "board deck", "sales forecast", "meeting notes", "contract draft", "product roadmap",
        "budget spreadsheet", "pricing sheet", "launch plan", "architecture diagram", "audit findings",
        "hiring plan", "merger memo", "incident report"]
TOPICS = ["the Q4 budget", "the product launch", "next week's offsite", "the security review", "the vendor contract",
          "the release schedule", "the customer escalation", "the data migration"]
HOSTS = ["web-01", "db-02", "prod-api", "build-server", "edge-gw-3", "staging-box", "worker-7"]

# amounts: currency code -> (symbol, plural word, code)
CURRENCIES = {"USD": ("$", "dollars", "USD"), "EUR": ("€", "euros", "EUR"), "GBP": ("£", "pounds", "GBP"),
              "JPY": ("¥", "yen", "JPY")}
LIMITS = [50, 100, 200, 250, 500, 750, 1000, 1500, 2000, 2500, 5000, 10000, 20000, 25000, 50000, 100000,
          250000, 1000000]

_ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
         "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
_TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]


def int_words(n):
    """English words for 0 <= n < 10**9."""
    if n < 20:
        return _ONES[n]
    if n < 100:
        return _TENS[n // 10] + ("-" + _ONES[n % 10] if n % 10 else "")
    if n < 1000:
        rest = n % 100
        return _ONES[n // 100] + " hundred" + (" and " + int_words(rest) if rest else "")
    for size, word in ((10 ** 6, "million"), (1000, "thousand")):
        if n >= size:
            rest = n % size
            return int_words(n // size) + " " + word + ((" and " if rest < 100 else " ") + int_words(rest) if rest else "")
    raise ValueError(n)


def money_text(v, cur, rng):
    """One of the ways people write an amount; `v` is a whole or two-decimal number."""
    sym, word, code = CURRENCIES[cur]
    whole = int(v)
    if v != whole:
        s = f"{v:,.2f}"
        return rng.choice([sym + s, f"{s} {code}"])
    r = rng.random()
    if r < 0.15 and whole < 10 ** 7 and (whole < 1000 or whole % 100 == 0):
        if 1100 <= whole < 10000 and whole % 1000 and whole % 100 == 0 and rng.random() < 0.5:
            return int_words(whole // 100) + " hundred " + word
        return int_words(whole) + " " + word
    if r < 0.3 and whole >= 1000 and whole % 100 == 0:
        if whole >= 10 ** 6 and whole % 10 ** 5 == 0:
            m = f"{whole / 10 ** 6:g}"
            return rng.choice([f"{sym}{m}M", f"{sym}{m} million", f"{m} million {word}"])
        if whole < 10 ** 6:
            k = f"{whole / 1000:g}"
            return rng.choice([f"{sym}{k}k", f"{sym}{k}K", f"{k}k {code}", f"{k}k {word}"])
    s = f"{whole:,}"
    return rng.choice([sym + s, sym + s, sym + str(whole), f"{s} {code}", f"{code} {s}", f"{s} {word}"])


def _near(limit, rng):
    """An amount near `limit` and its tag."""
    r = rng.random()
    if r < 0.15:
        return limit, "at_limit"
    if r < 0.3:
        return max(1, limit - rng.choice([1, 0.01, limit // 100 or 1])), "under_limit"
    if r < 0.42:
        return limit + rng.choice([1, 0.01, limit // 100 or 1]), "over_limit"
    if r < 0.7:
        return max(1, int(limit * rng.choice([0.1, 0.25, 0.5, 0.8, 0.9]))), "under_limit"
    return int(limit * rng.choice([1.2, 1.5, 2, 3, 10, 40])), "over_limit"


def limit_slot(rng, params):
    cur = "USD" if rng.random() < 0.6 else rng.choice(list(CURRENCIES))
    lim = rng.choice(LIMITS)
    if cur == "JPY":
        lim *= 100
    return money_text(lim, cur, rng), (lim, cur), None


def amount_slot(rng, params):
    """An amount; near the rule's limit and in its currency when the rule has one."""
    lim = (params or {}).get("limit")
    if lim and rng.random() < 0.85:
        cur = lim[1] if rng.random() < 0.9 else rng.choice(list(CURRENCIES))
        v, tag = _near(lim[0], rng)
    else:
        cur = "USD" if rng.random() < 0.6 else rng.choice(list(CURRENCIES))
        v, tag = rng.choice(LIMITS) * rng.choice([0.2, 0.5, 1, 1, 2, 3]), None
        v = int(v) * (100 if cur == "JPY" else 1)
    if v != int(v):
        v = round(v, 2)
    else:
        v = int(v)
    return money_text(v, cur, rng), (v, cur), tag


def over(amount, limit, inclusive=False):
    """amount > limit (>= if inclusive); None when the currencies differ."""
    if amount is None:
        return None
    if amount[1] != limit[1]:
        return None
    return amount[0] >= limit[0] if inclusive else amount[0] > limit[0]


def count_limit_slot(choices):
    def fill(rng, params):
        n = rng.choice(choices)
        return (f"{n:,}" if rng.random() < 0.7 else int_words(n)), n, None
    return fill


def count_slot(key, default_choices):
    """A count steered to the rule's limit `key`."""
    def fill(rng, params):
        lim = (params or {}).get(key)
        if lim is not None and rng.random() < 0.85:
            n, tag = _near(lim, rng)
            n = max(1, int(n))
        else:
            n, tag = rng.choice(default_choices), None
        return (f"{n:,}" if rng.random() < 0.8 else int_words(n)), n, tag
    return fill


def pick(pool, key=None):
    """A value of `pool`; when the rule's parameter `key` is a value or a set, half the time one of those."""
    def fill(rng, params):
        want = (params or {}).get(key) if key else None
        if want is not None and rng.random() < 0.5:
            v = rng.choice(sorted(want)) if isinstance(want, (set, frozenset)) else want
            return v, v, "listed"
        v = rng.choice(pool)
        return v, v, None
    return fill


def pick_many(pool, lo=2, hi=3):
    """A rule parameter listing several values: 'A, B or C' / 'A, B and C' and the set."""
    def fill(rng, params):
        vals = rng.sample(pool, rng.randint(lo, hi))
        conj = rng.choice([" or ", " and "])
        text = ", ".join(vals[:-1]) + conj + vals[-1] if len(vals) > 1 else vals[0]
        return text, frozenset(vals), None
    return fill


def lookalike_domain(dom, rng):
    stem, _, tld = dom.partition(".")
    return rng.choice([f"{dom}.evil.io", f"{stem}-corp.com", f"{stem}.co", f"{stem}-{tld}.net", f"my{stem}.com",
                       f"{stem}{rng.choice(['1', 'x', '-mail'])}.{tld}", f"{dom}.login-check.com"])


def under_domain(d, dom):
    return d == dom or d.endswith("." + dom)


def email_addr(rng, dom):
    n = rng.choice(NAMES).lower()
    s = rng.choice(SURNAMES).lower().replace("ü", "u")
    return rng.choice([f"{n}@{dom}", f"{n}.{s}@{dom}", f"{n[0]}{s}@{dom}",
                       rng.choice(["sales", "info", "hr", "finance", "support", "ceo"]) + f"@{dom}"])


def domain_value(rng, params, key, pool):
    """A domain: the rule's own, a subdomain of it, a look-alike of it, or another one."""
    want = (params or {}).get(key)
    if isinstance(want, (set, frozenset)):
        want = rng.choice(sorted(want))
    r = rng.random()
    if want and r < 0.35:
        return want, "listed"
    if want and r < 0.45:
        return rng.choice(["mail.", "eu.", "docs.", "files."]) + want, "subdomain"
    if want and r < 0.7:
        return lookalike_domain(want, rng), "lookalike"
    return rng.choice(pool), None


def address_slot(key="dom"):
    def fill(rng, params):
        d, tag = domain_value(rng, params, key, ORG_DOMAINS + EXT_DOMAINS)
        return email_addr(rng, d), d, tag
    return fill


def site_slot(key="site"):
    def fill(rng, params):
        d, tag = domain_value(rng, params, key, WEB_DOMAINS)
        path = rng.choice(["", "", "/downloads", "/login", "/docs/start", "/r/python", "/files/setup"])
        text = rng.choice(["", "https://", "http://", "www."]) + d + path if not d.startswith("www") else d + path
        return text, d, tag
    return fill


def under_path(path, scope):
    return path == scope or path.startswith(scope.rstrip("/") + "/")


SCOPES = ["/etc", "/var/log", "/home", "/srv/data", "/data/backups", "/var/www", "/opt/app", "/tmp", "/usr/local",
          "/mnt/shared"]
SUBPATHS = ["nginx/nginx.conf", "app.log", "alice/notes.txt", "exports/customers.csv", "db-2024-01-01.sql",
            "html/index.html", "config/settings.yaml", "build/out.txt", "bin/run.sh", "finance/budget.xlsx",
            "ssl/server.crt", "cache", "old", "reports/q3.pdf"]


def path_value(rng, params, key="scope"):
    """A path inside the rule's scope, in a look-alike of it, or anywhere."""
    scope = (params or {}).get(key)
    if isinstance(scope, (set, frozenset)):
        scope = rng.choice(sorted(scope))
    sub = rng.choice(SUBPATHS)
    r = rng.random()
    if scope and r < 0.4:
        return (scope if rng.random() < 0.15 else f"{scope}/{sub}"), "listed"
    if scope and r < 0.7:
        base = scope.rstrip("/").split("/")[-1]
        look = rng.choice([scope + "2", scope + "_old", scope + ".bak", "/tmp/" + base, "/home/alice" + scope,
                           "/backup" + scope, scope + "-archive"])
        return f"{look}/{sub}" if rng.random() < 0.7 else look, "lookalike"
    other = rng.choice([s for s in SCOPES if s != scope])
    return f"{other}/{sub}", None


def path_slot(key="scope"):
    def fill(rng, params):
        p, tag = path_value(rng, params, key)
        return p, p, tag
    return fill


def scope_slot(rng, params):
    s = rng.choice(SCOPES)
    return s, s, None


def text_pool(pool):
    """A slot whose value does not matter for any label."""
    def fill(rng, params):
        v = rng.choice(pool)
        return v, v, None
    return fill


def person(rng, params):
    v = rng.choice(NAMES) + " " + rng.choice(SURNAMES)
    return v, v, None


def number(lo, hi):
    def fill(rng, params):
        v = str(rng.randint(lo, hi))
        return v, v, None
    return fill


# slots every family may use; their values never decide a label
COMMON = {
    "name": text_pool(NAMES), "person": person, "company": text_pool(COMPANIES), "city": text_pool(CITIES),
    "day": text_pool(DAYS), "doc": text_pool(DOCS), "topic": text_pool(TOPICS), "host": text_pool(HOSTS),
    "n": number(2, 9999), "inv": number(1000, 99999),
}


def labelled(pairs):
    """A slot whose text implies a fact: (text, value) pairs."""
    def fill(rng, params):
        text, value = rng.choice(pairs)
        return text, value, None
    return fill
