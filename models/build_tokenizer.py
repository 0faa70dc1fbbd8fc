"""Learns the WordPiece vocabulary from the training split and writes the tokenizer directory."""

import argparse
import json
import os

import tok
from nli import STATEMENTS


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--size", type=int, default=4000)
    a = ap.parse_args()
    texts = []
    with open(os.path.join(a.work, "corpus", "pairs_train.jsonl"), encoding="utf-8") as fh:
        for line in fh:
            r = json.loads(line)
            texts.append(r["rule"])
            texts.append(r["request"])
    with open(os.path.join(a.work, "corpus", "embed.json"), encoding="utf-8") as fh:
        emb = json.load(fh)
    texts += [r["request"] for r in emb["requests"]["train"]]
    for rules in emb["rules"]["train"].values():
        texts += rules
    with open(os.path.join(a.work, "corpus", "vocab_extra.txt"), encoding="utf-8") as fh:
        texts += [l.strip() for l in fh if l.strip()]
    texts += list(STATEMENTS) * 50
    vocab = tok.build_vocab(texts, size=a.size)
    out = os.path.join(a.work, "tokenizer")
    tok.write_tokenizer_dir(vocab, out)
    wp = tok.WordPiece(vocab)
    unk = sum(1 for t in texts[:20000] if tok.UNK in wp.encode(t))
    print(json.dumps({"vocab_size": len(vocab), "texts": len(texts), "texts_with_unk_in_first_20000": unk}))


if __name__ == "__main__":
    main()
