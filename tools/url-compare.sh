#!/usr/bin/env bash
# Compares mirva-url-parse with node's built-in URL on the same inputs.
#
#   tools/url-compare.sh [path/to/mirva-url-parse] < inputs.txt
#
# Each input line is a URL, optionally followed by a TAB and a base URL.
# Prints a unified diff of the JSON lines (node first) and exits 1 when the
# two disagree. Node's URL follows the URL Standard as of its own release, so
# a difference can be node lagging behind the Standard: check before fixing.
set -euo pipefail

parser=${1:-build/src/url/mirva-url-parse}
if [[ ! -x $parser ]]; then
  echo "no executable at $parser (pass the path to mirva-url-parse)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/inputs"

"$parser" < "$work/inputs" > "$work/mirva"

node - "$work/inputs" > "$work/node" <<'JS'
const fs = require('fs');
const text = fs.readFileSync(process.argv[2]);
// Decode like mirva-url-parse does: ill-formed UTF-8 becomes U+FFFD.
const lines = new TextDecoder('utf-8').decode(text).split('\n');
if (lines.length && lines[lines.length - 1] === '') lines.pop();
const keys = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname',
              'search', 'hash'];
for (const line of lines) {
  const tab = line.indexOf('\t');
  const input = tab < 0 ? line : line.slice(0, tab);
  const base = tab < 0 ? undefined : line.slice(tab + 1);
  let out;
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    out = {};
    for (const k of keys) out[k] = url[k];
  } catch {
    out = {failure: true};
  }
  console.log(JSON.stringify(out));
}
JS

# Normalize both sides through node so that only values, not JSON escaping
# styles, are compared.
normalize() { node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").split("\n").filter(Boolean);
  for (const l of lines) console.log(JSON.stringify(JSON.parse(l)));' "$1"; }
normalize "$work/node" > "$work/node.n"
normalize "$work/mirva" > "$work/mirva.n"

if diff -u --label node --label mirva "$work/node.n" "$work/mirva.n" > "$work/diff"; then
  echo "all $(wc -l < "$work/inputs") inputs agree"
  exit 0
fi
# Show each disagreement with its input line for context.
node -e '
  const fs = require("fs");
  const [inputs, a, b] = process.argv.slice(1).map(f => fs.readFileSync(f, "utf8").split("\n"));
  let n = 0;
  for (let i = 0; i < a.length; ++i) {
    if (a[i] === b[i]) continue;
    ++n;
    console.log("input: " + JSON.stringify(inputs[i]));
    console.log("  node:  " + a[i]);
    console.log("  mirva: " + b[i]);
  }
  console.log(n + " of " + (a.length - 1) + " inputs differ");' "$work/inputs" "$work/node.n" "$work/mirva.n"
exit 1
