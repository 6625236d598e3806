export type Locale = "ru" | "en";

function supported(code: string): Locale | undefined {
  return code === "ru" || code === "en" ? code : undefined;
}

function browserLanguages(): readonly string[] {
  return globalThis.navigator?.languages ?? [];
}

// The account's own choice first, then the first supported browser language, then English.
export function chooseLocale(accountLocale?: string | null, languages: readonly string[] = browserLanguages()): Locale {
  const fromAccount = accountLocale == null ? undefined : supported(accountLocale);
  if (fromAccount) return fromAccount;
  for (const entry of languages) {
    const first = entry.trim().split(/[-_;]/, 1)[0] ?? "";
    const code = supported(first.toLowerCase());
    if (code) return code;
  }
  return "en";
}
