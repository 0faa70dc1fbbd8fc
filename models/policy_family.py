"""What a policy family is, and the registry every family module adds itself to."""

FAMILIES = {}


class Family:
    def __init__(self, name, topic, acts, groups=(), allowed=(), rules=(), talk=(), slots=None, tags=None,
                 governs=None, near=(), governs_all=False, act_of=None):
        self.name = name
        self.topic = topic
        self.acts = acts
        self.groups = list(groups)
        self.allowed = list(allowed)
        self.rules = list(rules)
        self.talk = list(talk)
        self.slots = slots or {}
        self.tags = set(tags or [name])
        self.governs = set(governs or [name])
        self.near = list(near)
        self.governs_all = governs_all  # its rules may apply to any action, so it meets other families only in talk
        # (kind, facts) -> the kind the filled request really is, where a slot value changes what it does
        self.act_of = act_of or (lambda kind, facts: kind)


def family(*args, **kw):
    f = Family(*args, **kw)
    FAMILIES[f.name] = f
    return f


def acts(*kinds):
    return lambda f, p: f["act"] in kinds


def G(kinds, vps, gers):
    """A group of action kinds with ways to name it: verb phrases and gerunds."""
    return (tuple(kinds.split()), vps, gers)
