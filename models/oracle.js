// Encodes (text_a, text_b) pairs with the Hugging Face tokenizers library.
// usage: node oracle.js tokenizer.json in.json out.json [max_length]
// Without max_length: no truncation, no padding. With it: longest-first
// truncation to max_length and padding to exactly max_length.
const fs = require('fs');
const { Tokenizer } = require('tokenizers');

async function main() {
  const [tokPath, inPath, outPath, maxLenArg] = process.argv.slice(2);
  const tk = Tokenizer.fromFile(tokPath);
  if (maxLenArg) {
    const n = parseInt(maxLenArg, 10);
    tk.setTruncation(n, { strategy: 'LongestFirst' });
    tk.setPadding({ maxLength: n, padId: 0, padTypeId: 0, padToken: '[PAD]' });
  }
  const pairs = JSON.parse(fs.readFileSync(inPath, 'utf8'));
  const out = [];
  for (const p of pairs) {
    const e = p[1] === null ? await tk.encode(p[0]) : await tk.encode(p[0], p[1]);
    out.push({ input_ids: e.getIds(), token_type_ids: e.getTypeIds(),
               attention_mask: e.getAttentionMask(), tokens: e.getTokens() });
  }
  fs.writeFileSync(outPath, JSON.stringify(out));
}
main().catch((e) => { console.error(e); process.exit(1); });
