// Quantities in the page locale. Sizes are decimal: a gigabyte is 1,000,000,000 bytes.
import type { Locale } from "../locale";

// A quantity never wraps between its number and its unit: a breakable space the locale puts there
// becomes a no-break one, and the no-break spaces it already gives (digit groups) stay as they are.
function unit(locale: Locale, name: string, value: number, fractionDigits: number): string {
  const format = new Intl.NumberFormat(locale, { style: "unit", unit: name, maximumFractionDigits: fractionDigits });
  return format
    .formatToParts(value)
    .map((part) => (part.type === "literal" ? part.value.replace(/ /g, "\u00a0") : part.value))
    .join("");
}

export const gigabytes = (locale: Locale, bytes: number) => unit(locale, "gigabyte", bytes / 1e9, 1);
export const megabytes = (locale: Locale, bytes: number) => unit(locale, "megabyte", bytes / 1e6, 1);
// Never less than 1 kB, so that a small file does not read as empty.
export const kilobytes = (locale: Locale, bytes: number) => unit(locale, "kilobyte", Math.max(bytes, 1000) / 1000, 0);

export const count = (locale: Locale, value: number) => new Intl.NumberFormat(locale).format(value);
export const percent = (locale: Locale, share: number) => new Intl.NumberFormat(locale, { style: "percent" }).format(share);
