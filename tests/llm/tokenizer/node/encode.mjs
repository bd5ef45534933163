// Encodes each line of a JSON list of texts with the reference tokenizer:
//   node encode.mjs NODE_MODULES TOKENIZER_DIR TEXTS_JSON
// prints a JSON list of id lists (no special tokens added around the text)
// and, per text, the decoding of each single id.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [nodeModules, tokenizerDir, textsPath] = process.argv.slice(2);
const { Tokenizer } = await import(pathToFileURL(join(nodeModules, "@huggingface/tokenizers/dist/tokenizers.mjs")));
const tokenizer = new Tokenizer(
  JSON.parse(readFileSync(join(tokenizerDir, "tokenizer.json"), "utf8")),
  JSON.parse(readFileSync(join(tokenizerDir, "tokenizer_config.json"), "utf8")),
);
const texts = JSON.parse(readFileSync(textsPath, "utf8"));
const result = texts.map((text) => {
  const ids = tokenizer.encode(text, { add_special_tokens: false }).ids;
  return { ids, pieces: ids.map((id) => tokenizer.decode([id])) };
});
process.stdout.write(JSON.stringify(result));
