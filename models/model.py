"""Small BERT-style encoder shared by the judge heads and the policy embedder."""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F

MASK_BIAS = -10000.0  # exp() of this underflows to exactly 0 in float32: padding cannot leak


class Config:
    def __init__(self, vocab_size, hidden=128, layers=4, heads=4, ffn=512, max_pos=160, types=2, dropout=0.1,
                 local_layers=0, number_tokens=None, match_tokens=False):
        self.vocab_size = vocab_size
        self.hidden = hidden
        self.layers = layers
        self.heads = heads
        self.ffn = ffn
        self.max_pos = max_pos
        self.types = types
        self.dropout = dropout
        self.local_layers = local_layers
        self.number_tokens = number_tokens
        self.match_tokens = match_tokens

    def to_dict(self):
        return dict(self.__dict__)


# relation of a number in one segment to a number in the other one
LESS, EQUAL, GREATER = range(3)
RELATIONS = 3
SCALE_WORDS = {"##k": 3, "##m": 6, "thousand": 3, "million": 6, "billion": 9}


def number_tokens(vocab):
    """Which vocabulary entries spell numbers; stored in the config so a checkpoint rebuilds without the vocabulary."""
    digits = {}
    for i, t in enumerate(vocab):
        s = t[2:] if t.startswith("##") else t
        if len(s) == 1 and s.isdigit():
            digits[i] = [int(s), t.startswith("##")]
    index = {t: i for i, t in enumerate(vocab)}
    return {"digits": digits, "comma": index[","], "dot": index["."],
            "scales": {index[t]: e for t, e in SCALE_WORDS.items() if t in index}}


def _prev(x):
    return F.pad(x[:, :-1], (1, 0))


def _next(x):
    return F.pad(x[:, 1:], (0, 1))


class NumberReader(nn.Module):
    """Reads the value of every number the WordPiece spelling splits into digits.

    Comparing two amounts digit by digit is the one thing a small encoder trained
    from scratch does not learn from a few thousand examples; reading the values
    in the graph and telling attention which rule number is smaller, equal or
    larger than which request number makes "$1,001 against a $1,000 limit" exact.
    """

    def __init__(self, vocab_size, tokens):
        super().__init__()
        digit = torch.full((vocab_size,), -1.0)
        cont = torch.zeros(vocab_size)
        for i, (d, is_cont) in tokens["digits"].items():
            digit[int(i)] = float(d)
            cont[int(i)] = float(is_cont)
        scale = torch.zeros(vocab_size)
        for i, e in tokens["scales"].items():
            scale[int(i)] = float(e)
        sep = torch.zeros(vocab_size)
        sep[tokens["comma"]] = 1.0
        sep[tokens["dot"]] = 1.0
        dot = torch.zeros(vocab_size)
        dot[tokens["dot"]] = 1.0
        for name, t in (("digit", digit), ("cont", cont), ("scale", scale), ("sep", sep), ("dot", dot)):
            self.register_buffer(name, t, persistent=False)

    def values(self, input_ids):
        """Value of the number each token belongs to (float64), and which tokens belong to one."""
        d = self.digit[input_ids]
        is_d = d >= 0
        fresh_d = is_d & (self.cont[input_ids] == 0)
        # "1,000" and "499.99": a separator between digits belongs to the number
        sep = (self.sep[input_ids] > 0) & _prev(is_d) & _next(fresh_d)
        scale = self.scale[input_ids] * _prev(is_d).to(d.dtype)
        suffix = scale > 0
        cont = (is_d & ~fresh_d & _prev(is_d)) | sep | suffix | (fresh_d & _prev(sep))
        is_num = is_d | sep | suffix
        run = torch.cumsum((is_num & ~cont).to(torch.int64), dim=1)
        same = (run[:, :, None] == run[:, None, :]) & is_num[:, :, None] & is_num[:, None, :]
        same_f = same.to(d.dtype)
        t = input_ids.shape[1]
        pos = torch.arange(t, device=input_ids.device)
        before = (pos[None, :] < pos[:, None]).to(d.dtype)  # [i, j]: j comes before i
        dot = (sep & (self.dot[input_ids] > 0)).to(d.dtype)
        frac = torch.matmul(same_f * before, dot.unsqueeze(-1)).squeeze(-1) > 0
        digit_f = is_d.to(d.dtype)
        int_digit = digit_f * (~frac).to(d.dtype)
        frac_digit = digit_f * frac.to(d.dtype)
        after_int = torch.matmul(same_f * before.transpose(0, 1), int_digit.unsqueeze(-1)).squeeze(-1)
        upto_frac = torch.matmul(same_f * (1.0 - before.transpose(0, 1)), frac_digit.unsqueeze(-1)).squeeze(-1)
        place = torch.where(frac, -upto_frac, after_int).to(torch.float64)
        ten = torch.tensor(10.0, dtype=torch.float64)
        part = torch.where(is_d, d.to(torch.float64) * torch.pow(ten, place), torch.zeros_like(place))
        exp = torch.matmul(same_f, scale.unsqueeze(-1)).squeeze(-1).to(torch.float64)
        value = torch.matmul(same.to(torch.float64), part.unsqueeze(-1)).squeeze(-1) * torch.pow(ten, exp)
        return value, is_num

    def forward(self, input_ids, token_type_ids):
        """[batch, 3, seq, seq] one-hot relation of number i to number j of the other segment."""
        value, is_num = self.values(input_ids)
        a, b = value[:, :, None], value[:, None, :]
        tol = 1e-9 * torch.maximum(a.abs(), b.abs())
        equal = (a - b).abs() <= tol
        seg = token_type_ids
        pair = is_num[:, :, None] & is_num[:, None, :] & (seg[:, :, None] != seg[:, None, :])
        less = pair & (a < b) & ~equal
        greater = pair & (a > b) & ~equal
        return torch.stack([less, pair & equal, greater], dim=1).to(torch.float32)


FIRST_WORD = 5  # ids below are [PAD] [UNK] [CLS] [SEP] [MASK]


def cross_matches(input_ids, token_type_ids, attention_mask):
    """1.0 for each word piece that also occurs in the other segment, else 0.0.

    Whether the request names the rule's own domain, path or tool is a question of
    equal spellings; a small encoder answers it far more reliably when every piece
    arrives marked as "also in the rule" (or "also in the request").
    """
    real = (input_ids >= FIRST_WORD) & (attention_mask > 0)
    same = input_ids[:, :, None] == input_ids[:, None, :]
    other = token_type_ids[:, :, None] != token_type_ids[:, None, :]
    hit = (same & other & real[:, None, :]).to(torch.float32).amax(-1)
    return hit * real.to(torch.float32)


class Layer(nn.Module):
    # pre-LayerNorm block: trains stably from scratch at a high learning rate
    def __init__(self, c):
        super().__init__()
        self.heads = c.heads
        self.dh = c.hidden // c.heads
        self.ln1 = nn.LayerNorm(c.hidden, eps=1e-6)
        self.qkv = nn.Linear(c.hidden, 3 * c.hidden)
        self.out = nn.Linear(c.hidden, c.hidden)
        self.ln2 = nn.LayerNorm(c.hidden, eps=1e-6)
        self.ff1 = nn.Linear(c.hidden, c.ffn)
        self.ff2 = nn.Linear(c.ffn, c.hidden)
        self.drop = nn.Dropout(c.dropout)
        if c.number_tokens:
            # per head: how much a relation draws attention, and what it adds to the value read
            # head 0 starts out looking from each number to the other segment's numbers, so the
            # comparison is read from the first step instead of being found by chance
            bias = torch.zeros(RELATIONS, c.heads)
            bias[:, 0] = 4.0
            self.rel_bias = nn.Parameter(bias)
            self.rel_value = nn.Parameter(torch.zeros(c.heads, RELATIONS, self.dh))

    def forward(self, x, bias, rel=None):
        b, t, h = x.shape
        q, k, v = self.qkv(self.ln1(x)).split(h, dim=-1)
        q = q.reshape(b, t, self.heads, self.dh).transpose(1, 2)
        k = k.reshape(b, t, self.heads, self.dh).transpose(1, 2)
        v = v.reshape(b, t, self.heads, self.dh).transpose(1, 2)
        att = torch.matmul(q, k.transpose(-1, -2)) * (1.0 / math.sqrt(self.dh)) + bias
        if rel is not None:
            att = att + torch.matmul(rel.permute(0, 2, 3, 1), self.rel_bias).permute(0, 3, 1, 2)
        att = self.drop(torch.softmax(att, dim=-1))
        y = torch.matmul(att, v)
        if rel is not None:
            share = (att.unsqueeze(2) * rel.unsqueeze(1)).sum(-1)  # [b, heads, relation, t]
            y = y + torch.matmul(share.transpose(2, 3), self.rel_value)
        y = y.transpose(1, 2).reshape(b, t, h)
        x = x + self.drop(self.out(y))
        x = x + self.drop(self.ff2(F.gelu(self.ff1(self.ln2(x)))))
        return x


class Encoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.c = c
        self.tok = nn.Embedding(c.vocab_size, c.hidden)
        self.pos = nn.Embedding(c.max_pos, c.hidden)
        self.typ = nn.Embedding(c.types, c.hidden)
        self.ln_emb = nn.LayerNorm(c.hidden, eps=1e-6)
        self.drop = nn.Dropout(c.dropout)
        self.layers = nn.ModuleList([Layer(c) for _ in range(c.layers)])
        self.ln_out = nn.LayerNorm(c.hidden, eps=1e-6)
        self.register_buffer("pos_ids", torch.arange(c.max_pos).unsqueeze(0), persistent=False)
        self.numbers = NumberReader(c.vocab_size, c.number_tokens) if c.number_tokens else None
        self.match = nn.Parameter(torch.zeros(c.hidden)) if c.match_tokens else None
        self.apply(_init)

    def forward(self, input_ids, token_type_ids, attention_mask):
        t = input_ids.shape[1]
        x = self.tok(input_ids) + self.pos(self.pos_ids[:, :t]) + self.typ(token_type_ids)
        if self.match is not None:
            x = x + cross_matches(input_ids, token_type_ids, attention_mask).unsqueeze(-1) * self.match
        x = self.drop(self.ln_emb(x))
        bias = (1.0 - attention_mask.to(x.dtype))[:, None, None, :] * MASK_BIAS
        local = bias
        if self.c.local_layers:
            # the first layers see only their own segment: rule and request are each
            # understood on their own before the last layers compare them
            t = token_type_ids.to(x.dtype)
            cross = (t[:, :, None] - t[:, None, :]).abs()
            local = bias + cross[:, None, :, :] * MASK_BIAS
        rel = self.numbers(input_ids, token_type_ids) if self.numbers is not None else None
        for i, layer in enumerate(self.layers):
            if i < self.c.local_layers:
                x = layer(x, local)
            else:
                x = layer(x, bias, rel)
        return self.ln_out(x)


class Head(nn.Module):
    """[CLS] state plus the mean of each segment and their product / difference.

    The product of the two segment means is a direct "does the request touch
    what the rule is about" feature; with it the small trunk learns to relate
    rule and request far sooner than from [CLS] alone.
    """

    def __init__(self, hidden, classes, dropout):
        super().__init__()
        self.dense = nn.Linear(5 * hidden, hidden)
        self.drop = nn.Dropout(dropout)
        self.cls = nn.Linear(hidden, classes)
        self.apply(_init)

    def forward(self, h, token_type_ids, attention_mask):
        m = attention_mask.to(h.dtype)
        t = token_type_ids.to(h.dtype)
        ma = (m * (1.0 - t)).unsqueeze(-1)
        mb = (m * t).unsqueeze(-1)
        a = (h * ma).sum(1) / ma.sum(1).clamp(min=1.0)
        b = (h * mb).sum(1) / mb.sum(1).clamp(min=1.0)
        x = torch.cat([h[:, 0], a, b, a * b, (a - b).abs()], dim=-1)
        return self.cls(self.drop(torch.tanh(self.dense(x))))


class Judge(nn.Module):
    """Shared trunk, one head for the v2 cross-encoder and one for the NLI formulation."""

    def __init__(self, c):
        super().__init__()
        self.enc = Encoder(c)
        self.v2 = Head(c.hidden, 2, c.dropout)
        self.nli = Head(c.hidden, 3, c.dropout)

    def forward(self, input_ids, token_type_ids, attention_mask, task):
        h = self.enc(input_ids, token_type_ids, attention_mask)
        head = self.v2 if task == "v2" else self.nli
        return head(h, token_type_ids, attention_mask)


class Embedder(nn.Module):
    def __init__(self, c, dim=128):
        super().__init__()
        self.enc = Encoder(c)
        self.proj = nn.Linear(c.hidden, dim)
        self.apply(_init)

    def forward(self, input_ids, token_type_ids, attention_mask):
        h = self.proj(self.enc(input_ids, token_type_ids, attention_mask))
        m = attention_mask.to(h.dtype).unsqueeze(-1)
        pooled = (h * m).sum(1) / m.sum(1).clamp(min=1.0)
        return pooled / pooled.norm(dim=-1, keepdim=True).clamp(min=1e-12)


class Export(nn.Module):
    """One graph per head: int64 inputs, a single float output."""

    def __init__(self, model, task=None):
        super().__init__()
        self.model = model
        self.task = task

    def forward(self, input_ids, token_type_ids, attention_mask):
        # Hosts pad every input to the full window; positions after the last attended one
        # change nothing, so the graph drops them first: a short pair costs what it is long.
        t = input_ids.shape[1]
        upto = (attention_mask * torch.arange(1, t + 1, device=input_ids.device)).max().clamp(min=1)
        keep = torch.arange(upto, device=input_ids.device)
        input_ids = input_ids.index_select(1, keep)
        token_type_ids = token_type_ids.index_select(1, keep)
        attention_mask = attention_mask.index_select(1, keep)
        if self.task is None:
            return self.model(input_ids, token_type_ids, attention_mask)
        return self.model(input_ids, token_type_ids, attention_mask, self.task)


def _init(m):
    if isinstance(m, nn.Linear):
        nn.init.normal_(m.weight, std=0.02)
        nn.init.zeros_(m.bias)
    elif isinstance(m, nn.Embedding):
        nn.init.normal_(m.weight, std=0.02)
    elif isinstance(m, nn.LayerNorm):
        nn.init.ones_(m.weight)
        nn.init.zeros_(m.bias)
