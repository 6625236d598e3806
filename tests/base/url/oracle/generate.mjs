// Writes expected.json beside this script: what a browser's URL and URLSearchParams (Node's
// built-in ones) make of every case in cases.json. The C++ URL module is tested against it.
//
//   node generate.mjs           rewrite expected.json
//   node generate.mjs --check   exit 1 when expected.json is not what this Node produces
//                               (exit 77, "skipped", on a Node other than the one it was made with)

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const NODE_MAJOR = 20;
const here = dirname(fileURLToPath(import.meta.url));
const cases = JSON.parse(readFileSync(join(here, 'cases.json'), 'utf8'));

function parsed(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, invalid: true };
  }
  return {
    input,
    href: url.href,
    origin: url.origin,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    host: url.host,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
  };
}

function withQuery({ url, query }) {
  const target = new URL(url);
  // The setter takes off one leading "?"; with it, an empty query stays present.
  target.search = '?' + query;
  return { url, query, href: target.href };
}

const expected = {
  node: NODE_MAJOR,
  urls: cases.urls.map(parsed),
  form_encode: cases.form_encode.map((pairs) => ({ pairs, encoded: new URLSearchParams(pairs).toString() })),
  form_decode: cases.form_decode.map((query) => ({ query, pairs: [...new URLSearchParams(query)] })),
  component: cases.component.map((input) => ({ input, encoded: encodeURIComponent(input) })),
  set_query: cases.set_query.map(withQuery),
};
const text = JSON.stringify(expected, null, 2) + '\n';
const target = join(here, 'expected.json');

if (process.argv.includes('--check')) {
  const major = Number(process.versions.node.split('.')[0]);
  if (major !== NODE_MAJOR) {
    console.log(`skipped: expected.json was made with Node ${NODE_MAJOR}, this is Node ${process.versions.node}`);
    process.exit(77);
  }
  if (readFileSync(target, 'utf8') !== text) {
    console.error('expected.json is out of date: run node tests/base/url/oracle/generate.mjs and commit it');
    process.exit(1);
  }
  console.log('expected.json is current');
} else {
  writeFileSync(target, text);
}
