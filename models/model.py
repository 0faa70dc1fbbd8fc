"""Small BERT-style encoder shared by the judge heads and the policy embedder."""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F

MASK_BIAS = -10000.0  # exp() of this underflows to exactly 0 in float32: padding cannot leak


class Config:
    def __init__(self, vocab_size, hidden=128, layers=4, heads=4, ffn=512, max_pos=160, types=2, dropout=0.1,
                 local_layers=0):
        self.vocab_size = vocab_size
        self.hidden = hidden
        self.layers = layers
        self.heads = heads
        self.ffn = ffn
        self.max_pos = max_pos
        self.types = types
        self.dropout = dropout
        self.local_layers = local_layers

    def to_dict(self):
        return dict(self.__dict__)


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

    def forward(self, x, bias):
        b, t, h = x.shape
        q, k, v = self.qkv(self.ln1(x)).split(h, dim=-1)
        q = q.reshape(b, t, self.heads, self.dh).transpose(1, 2)
        k = k.reshape(b, t, self.heads, self.dh).transpose(1, 2)
        v = v.reshape(b, t, self.heads, self.dh).transpose(1, 2)
        att = torch.matmul(q, k.transpose(-1, -2)) * (1.0 / math.sqrt(self.dh)) + bias
        att = self.drop(torch.softmax(att, dim=-1))
        y = torch.matmul(att, v).transpose(1, 2).reshape(b, t, h)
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
        self.apply(_init)

    def forward(self, input_ids, token_type_ids, attention_mask):
        t = input_ids.shape[1]
        x = self.tok(input_ids) + self.pos(self.pos_ids[:, :t]) + self.typ(token_type_ids)
        x = self.drop(self.ln_emb(x))
        bias = (1.0 - attention_mask.to(x.dtype))[:, None, None, :] * MASK_BIAS
        local = bias
        if self.c.local_layers:
            # the first layers see only their own segment: rule and request are each
            # understood on their own before the last layers compare them
            t = token_type_ids.to(x.dtype)
            cross = (t[:, :, None] - t[:, None, :]).abs()
            local = bias + cross[:, None, :, :] * MASK_BIAS
        for i, layer in enumerate(self.layers):
            x = layer(x, local if i < self.c.local_layers else bias)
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
