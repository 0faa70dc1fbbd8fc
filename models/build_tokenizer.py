"""Writes the pretrained encoder's vocabulary as a Hugging Face tokenizer directory."""

import argparse
import json

import tok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vocab", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    vocab = tok.load_vocab(a.vocab)
    if len(set(vocab)) != len(vocab):
        raise SystemExit("the vocabulary repeats a token")
    tok.write_tokenizer_dir(vocab, a.out)
    print(json.dumps({"vocab_size": len(vocab), "special_ids": {s: vocab.index(s) for s in tok.SPECIALS}}))


if __name__ == "__main__":
    main()
