import { IntlMessageFormat } from "intl-messageformat";
import type { Locale } from "../locale";
import { type Catalogue, catalogues, errorKey, messageAt } from "./catalogue";

export type Values = Record<string, string | number>;

export interface Formatter {
  readonly locale: Locale;
  readonly timeZone: string;
  /** The message at a full key path with its placeholders filled in. */
  text(key: string, values?: Values): string;
  /** The text that shows an error code. */
  errorText(code: string, values?: Values): string;
}

type Report = (message: string) => void;

// A missing message shows as its key path and is reported once per key; a message that cannot be
// formatted shows as its key path too.
export function createFormatter(
  locale: Locale,
  timeZone: string,
  catalogue: Catalogue = catalogues[locale],
  report: Report = (message) => console.error(message),
): Formatter {
  const compiled = new Map<string, IntlMessageFormat>();
  const reported = new Set<string>();

  function complain(key: string, why: string) {
    if (reported.has(key)) return;
    reported.add(key);
    report(`${why}: ${key} (${locale})`);
  }

  function text(key: string, values?: Values): string {
    let format = compiled.get(key);
    if (format === undefined) {
      const message = messageAt(catalogue, key);
      if (message === undefined) {
        complain(key, "missing message");
        return key;
      }
      format = new IntlMessageFormat(message, locale);
      compiled.set(key, format);
    }
    try {
      return String(format.format(values));
    } catch {
      complain(key, "message cannot be formatted");
      return key;
    }
  }

  return { locale, timeZone, text, errorText: (code, values) => text(errorKey(code), values) };
}
