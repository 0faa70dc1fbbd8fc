// Runs one ONNX graph in ONNX Runtime on named int64 inputs and writes the chosen output.
// usage: node ort_run.js model.onnx in.json out.json output_name
// in.json: {"input_ids": [[...], ...], "attention_mask": [...], "token_type_ids": [...]}
const fs = require('fs');
const ort = require('onnxruntime-node');

async function main() {
  const [modelPath, inPath, outPath, outputName] = process.argv.slice(2);
  const inputs = JSON.parse(fs.readFileSync(inPath, 'utf8'));
  const session = await ort.InferenceSession.create(modelPath);
  const result = [];
  const n = inputs.input_ids.length;
  for (let i = 0; i < n; ++i) {  // one row per run: rows keep their own length
    const feeds = {};
    for (const name of session.inputNames) {
      const row = inputs[name][i];
      feeds[name] = new ort.Tensor('int64', BigInt64Array.from(row.map(BigInt)), [1, row.length]);
    }
    const out = await session.run(feeds);
    const y = out[outputName];
    result.push({ dims: y.dims, data: Array.from(y.data) });
  }
  fs.writeFileSync(outPath, JSON.stringify({ ort_version: require('onnxruntime-node/package.json').version, outputs: result }));
}
main().catch((e) => { console.error(e); process.exit(1); });
