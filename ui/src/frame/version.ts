// Launcher versions: an optional "v", three numbers, an optional pre-release part and optional
// build metadata, which does not take part in the order.

export type Order = -1 | 0 | 1;

interface Version {
  numbers: [bigint, bigint, bigint];
  pre: string[];
}

const FORM = /^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?$/;

function parse(text: string): Version | undefined {
  const match = FORM.exec(text.trim());
  if (!match) return undefined;
  return {
    // Numbers of any length compare exactly.
    numbers: [BigInt(match[1]!), BigInt(match[2]!), BigInt(match[3]!)],
    pre: match[4] === undefined ? [] : match[4].split("."),
  };
}

const sign = (a: bigint | number, b: bigint | number): Order => (a < b ? -1 : a > b ? 1 : 0);
const numeric = (identifier: string) => /^\d+$/.test(identifier);

function compareIdentifiers(a: string, b: string): Order {
  if (numeric(a) && numeric(b)) return sign(BigInt(a), BigInt(b));
  if (numeric(a)) return -1;
  if (numeric(b)) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// The order of two versions (older -1, equal 0, newer 1), or undefined when either is not a
// version.
export function compareVersions(a: string, b: string): Order | undefined {
  const left = parse(a);
  const right = parse(b);
  if (!left || !right) return undefined;
  for (let i = 0; i < 3; i++) {
    const order = sign(left.numbers[i]!, right.numbers[i]!);
    if (order !== 0) return order;
  }
  if (left.pre.length === 0 || right.pre.length === 0) return sign(right.pre.length, left.pre.length);
  for (let i = 0; i < Math.min(left.pre.length, right.pre.length); i++) {
    const order = compareIdentifiers(left.pre[i]!, right.pre[i]!);
    if (order !== 0) return order;
  }
  return sign(left.pre.length, right.pre.length);
}

export const isOlder = (a: string, b: string) => compareVersions(a, b) === -1;
export const isNewer = (a: string, b: string) => compareVersions(a, b) === 1;
