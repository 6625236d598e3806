// The page's message catalogue: a tree of namespaces whose leaves are ICU messages, one per locale.
import type { Locale } from "../locale";
import { en } from "./en";
import { ru } from "./ru";

export interface Catalogue {
  [key: string]: string | Catalogue;
}

export const catalogues: Record<Locale, Catalogue> = { en, ru };

// The message at a dotted key path, or undefined when the path names no message.
export function messageAt(catalogue: Catalogue, key: string): string | undefined {
  let node: string | Catalogue | undefined = catalogue;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

// Every message key of a catalogue, as dotted paths.
export function messageKeys(catalogue: Catalogue, prefix = ""): string[] {
  return Object.entries(catalogue).flatMap(([name, node]) =>
    typeof node === "string" ? [prefix + name] : messageKeys(node, `${prefix}${name}.`),
  );
}

const LAUNCHER_CODES = new Set(Object.keys(en.launcher.errors));
const SHARED_CODES = new Set(Object.keys(en.errors));

// The message key that shows an error code: the launcher's own text, else the web API's shared
// text, else the text for "unexpected".
export function errorKey(code: string): string {
  if (LAUNCHER_CODES.has(code)) return `launcher.errors.${code}`;
  if (SHARED_CODES.has(code)) return `errors.${code}`;
  return "errors.unexpected";
}
