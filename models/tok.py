"""Lowercased BERT-style WordPiece tokenizer: a pure-Python encoder used for training
and the Hugging Face tokenizer.json writer.

The encoder mirrors the Hugging Face pipeline (BertNormalizer, BertPreTokenizer,
greedy longest-match WordPiece, [CLS] A [SEP] B [SEP], longest-first pair
truncation, right padding); check_tokenizer.py compares both on real text.
"""

import json
import os
import re
import unicodedata

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
MAX_LEN = 160
MAX_CHARS_PER_WORD = 100


def _is_ws(c):
    # Rust's char::is_whitespace (Unicode White_Space), with \t \n \r included.
    return c in "\t\n\r " or c in "\x0b\x0c\x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000" \
        or "\u2000" <= c <= "\u200a"


def _is_control(c):
    if c in "\t\n\r":
        return False
    return unicodedata.category(c).startswith("C")


def _is_chinese(cp):
    return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x2A6DF
            or 0x2A700 <= cp <= 0x2B73F or 0x2B740 <= cp <= 0x2B81F or 0x2B820 <= cp <= 0x2CEAF
            or 0xF900 <= cp <= 0xFAFF or 0x2F800 <= cp <= 0x2FA1F)


def _is_punct(c):
    o = ord(c)
    if 33 <= o <= 47 or 58 <= o <= 64 or 91 <= o <= 96 or 123 <= o <= 126:
        return True
    return unicodedata.category(c).startswith("P")


# ASCII fast path (most corpus text): controls other than \t \n \r vanish, those three become spaces
_ASCII_CLEAN = {i: None for i in list(range(32)) + [127]}
_ASCII_CLEAN.update({9: " ", 10: " ", 13: " "})
_ASCII_WORDS = re.compile(r"[a-z0-9]+|[^ a-z0-9]")


def normalize(text):
    if text.isascii():
        return text.translate(_ASCII_CLEAN).lower()
    out = []
    for c in text:
        o = ord(c)
        if o == 0 or o == 0xFFFD or _is_control(c):
            continue
        if _is_ws(c):
            out.append(" ")
        elif _is_chinese(o):
            out.append(" " + c + " ")
        else:
            out.append(c)
    s = unicodedata.normalize("NFD", "".join(out))
    s = "".join(c for c in s if unicodedata.category(c) != "Mn")
    return s.lower()


def pre_tokenize(text):
    if text.isascii():
        return _ASCII_WORDS.findall(text)
    words, cur = [], []
    for c in text:
        if _is_ws(c):
            if cur:
                words.append("".join(cur))
                cur = []
        elif _is_punct(c):
            if cur:
                words.append("".join(cur))
                cur = []
            words.append(c)
        else:
            cur.append(c)
    if cur:
        words.append("".join(cur))
    return words


class WordPiece:
    def __init__(self, vocab):
        self.vocab = list(vocab)
        self.ids = {t: i for i, t in enumerate(self.vocab)}
        # a pretrained vocabulary keeps its special tokens wherever it put them
        self.pad, self.unk, self.cls, self.sep = (self.ids[t] for t in ("[PAD]", "[UNK]", "[CLS]", "[SEP]"))
        self._cache = {}
        self._text_cache = {}

    def word_ids(self, word):
        hit = self._cache.get(word)
        if hit is not None:
            return hit
        if len(word) > MAX_CHARS_PER_WORD:
            res = [self.unk]
        else:
            res = []
            start = 0
            while start < len(word):
                end = len(word)
                found = None
                while start < end:
                    piece = word[start:end] if start == 0 else "##" + word[start:end]
                    if piece in self.ids:
                        found = self.ids[piece]
                        break
                    end -= 1
                if found is None:
                    res = [self.unk]
                    break
                res.append(found)
                start = end
        if len(self._cache) < 500000:
            self._cache[word] = res
        return res

    def encode(self, text):
        """Token ids of one segment without special tokens. Special-token
        literals in the text are matched before normalisation, like HF added tokens."""
        hit = self._text_cache.get(text)
        if hit is not None:
            return list(hit)
        ids = self._encode(text)
        if len(self._text_cache) < 300000:
            self._text_cache[text] = tuple(ids)
        return ids

    def _encode(self, text):
        ids = []
        for part, special in _split_specials(text):
            if special is not None:
                ids.append(self.ids[special])
                continue
            for w in pre_tokenize(normalize(part)):
                ids.extend(self.word_ids(w))
        return ids

    def tokens(self, text):
        return [self.vocab[i] for i in self.encode(text)]

    def encode_pair(self, a, b, max_len=MAX_LEN, pad=True):
        """[CLS] a [SEP] b [SEP] with longest-first truncation and right padding."""
        ia, ib = self.encode(a), self.encode(b)
        ia, ib = truncate_pair(ia, ib, max_len - 3)
        ids = [self.cls] + ia + [self.sep] + ib + [self.sep]
        types = [0] * (len(ia) + 2) + [1] * (len(ib) + 1)
        return _padded(ids, types, max_len if pad else 0, self.pad)

    def encode_single(self, a, max_len=MAX_LEN, pad=True):
        ia = self.encode(a)[: max_len - 2]
        ids = [self.cls] + ia + [self.sep]
        return _padded(ids, [0] * len(ids), max_len if pad else 0, self.pad)


def _padded(ids, types, length, pad):
    """ids, type ids and attention mask, right-padded with [PAD] to `length` tokens."""
    n = max(0, length - len(ids))
    return ids + [pad] * n, types + [0] * n, [1] * len(ids) + [0] * n


def truncate_pair(ia, ib, budget):
    if len(ia) + len(ib) <= budget:
        return ia, ib
    n1, n2 = len(ia), len(ib)
    swap = n1 > n2
    if swap:
        n1, n2 = n2, n1
    n2 = n1 if n1 > budget else max(n1, budget - n1)
    if n1 + n2 > budget:
        n1 = budget // 2
        n2 = n1 + budget % 2
    if swap:
        n1, n2 = n2, n1
    return ia[:n1], ib[:n2]


def _split_specials(text):
    parts = []
    i = 0
    start = 0
    while i < len(text):
        if text[i] == "[":
            for s in SPECIALS:
                if text.startswith(s, i):
                    if start < i:
                        parts.append((text[start:i], None))
                    parts.append((s, s))
                    i += len(s)
                    start = i
                    break
            else:
                i += 1
        else:
            i += 1
    if start < len(text):
        parts.append((text[start:], None))
    return parts


def write_tokenizer_dir(vocab, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    ids = {t: i for i, t in enumerate(vocab)}
    added = [{"id": ids[s], "content": s, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for s in SPECIALS]

    def special(s, type_id):
        return {"SpecialToken": {"id": s, "type_id": type_id}}

    def seq(s, type_id):
        return {"Sequence": {"id": s, "type_id": type_id}}

    tj = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": True, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [special("[CLS]", 0), seq("A", 0), special("[SEP]", 0)],
            "pair": [special("[CLS]", 0), seq("A", 0), special("[SEP]", 0), seq("B", 1), special("[SEP]", 1)],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [ids["[CLS]"]], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [ids["[SEP]"]], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": MAX_CHARS_PER_WORD, "vocab": ids},
    }
    with open(os.path.join(out_dir, "tokenizer.json"), "w", encoding="utf-8") as fh:
        json.dump(tj, fh, ensure_ascii=False, indent=1)
    with open(os.path.join(out_dir, "vocab.txt"), "w", encoding="utf-8") as fh:
        fh.write("\n".join(vocab) + "\n")
    with open(os.path.join(out_dir, "special_tokens_map.json"), "w") as fh:
        json.dump({"unk_token": "[UNK]", "sep_token": "[SEP]", "pad_token": "[PAD]", "cls_token": "[CLS]",
                   "mask_token": "[MASK]"}, fh, indent=1)
    with open(os.path.join(out_dir, "tokenizer_config.json"), "w") as fh:
        json.dump({"tokenizer_class": "BertTokenizer", "do_lower_case": True, "strip_accents": True,
                   "tokenize_chinese_chars": True, "model_max_length": MAX_LEN, "padding_side": "right",
                   "truncation_side": "right", "unk_token": "[UNK]", "sep_token": "[SEP]", "pad_token": "[PAD]",
                   "cls_token": "[CLS]", "mask_token": "[MASK]"}, fh, indent=1)


def load_vocab(path):
    with open(path, encoding="utf-8") as fh:
        return [l.rstrip("\n") for l in fh if l.rstrip("\n") != ""]
