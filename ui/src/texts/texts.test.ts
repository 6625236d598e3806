import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it, vi } from "vitest";
import { catalogues, errorKey, messageAt, messageKeys } from "./catalogue";
import { en } from "./en";
import { createFormatter } from "./formatter";
import { count, gigabytes, kilobytes, megabytes, percent } from "./units";

// The placeholders of a message; throws when it does not parse or uses anything but plain
// arguments (the page formats numbers, sizes and dates itself).
function placeholders(message: string): string[] {
  const names: string[] = [];
  for (const element of new IntlMessageFormat(message, "en").getAst()) {
    if (element.type === 0) continue; // literal text
    if (element.type !== 1) throw new Error(`not a plain argument in ${JSON.stringify(message)}`);
    names.push(element.value);
  }
  return names.sort();
}

describe("the catalogue", () => {
  const enKeys = messageKeys(catalogues.en).sort();
  const ruKeys = messageKeys(catalogues.ru).sort();

  it("has the same keys in both languages", () => {
    expect(ruKeys).toEqual(enKeys);
  });

  it("parses every message, with the same plain placeholders in both languages", () => {
    for (const key of enKeys) {
      const english = placeholders(messageAt(catalogues.en, key)!);
      expect(placeholders(messageAt(catalogues.ru, key)!), key).toEqual(english);
    }
  });

  it("has texts for the 24 launcher codes and the 31 shared ones", () => {
    expect(Object.keys(en.launcher.errors)).toHaveLength(24);
    expect(Object.keys(en.errors)).toHaveLength(31);
  });
});

describe("the error-text lookup", () => {
  it.each([
    ["game_busy", "launcher.errors.game_busy"],
    ["disk_space_low", "launcher.errors.disk_space_low"],
    ["launcher_outdated", "errors.launcher_outdated"],
    ["invalid_grant", "errors.invalid_grant"],
    ["network_error", "errors.network_error"],
    ["forbidden_path", "errors.unexpected"],
    ["constructor", "errors.unexpected"],
    ["", "errors.unexpected"],
  ])("%s → %s", (code, key) => {
    expect(errorKey(code)).toBe(key);
  });

  it("gives the catalogue's texts in each language", () => {
    const english = createFormatter("en", "UTC");
    const russian = createFormatter("ru", "UTC");
    expect(english.errorText("no_such_code")).toBe("Something went wrong. Please try again.");
    expect(russian.errorText("game_busy")).toBe("Лаунчер уже готовит игру — дождитесь окончания.");
    expect(english.errorText("disk_space_low", { needed: "3 GB", free: "1.2 GB" })).toBe(
      "Not enough disk space: 3 GB needed, 1.2 GB free.",
    );
    expect(english.errorText("invalid_grant")).toBe("Your sign-in session has expired, please sign in again.");
  });
});

describe("the formatter", () => {
  it("shows a missing key as its path and reports it once", () => {
    const report = vi.fn();
    const formatter = createFormatter("en", "UTC", catalogues.en, report);
    expect(formatter.text("launcher.account.access.gold")).toBe("launcher.account.access.gold");
    expect(formatter.text("launcher.account.access.gold")).toBe("launcher.account.access.gold");
    expect(formatter.text("launcher.account")).toBe("launcher.account"); // a namespace is no message
    expect(report).toHaveBeenCalledTimes(2);
  });

  it("fills placeholders with numbers as their digits", () => {
    const formatter = createFormatter("ru", "UTC");
    expect(formatter.text("launcher.game.crashed", { code: 1234 })).toBe("Игра завершилась с ошибкой (код 1234).");
    expect(formatter.text("launcher.game.limitValue", { value: 20 })).toBe("20 МБ/с");
  });
});

describe("quantities", () => {
  // The space between a number and its unit is a no-break one, so that a quantity never wraps apart.
  it.each([
    [() => megabytes("en", 52_400_000), "52.4\u00a0MB"],
    [() => megabytes("en", 1_048_576_000), "1,048.6\u00a0MB"],
    [() => gigabytes("en", 3_000_000_000), "3\u00a0GB"],
    [() => gigabytes("en", 1_200_000_000), "1.2\u00a0GB"],
    [() => kilobytes("en", 300), "1\u00a0kB"],
    [() => kilobytes("en", 0), "1\u00a0kB"],
    [() => kilobytes("en", 1_536_000), "1,536\u00a0kB"],
    [() => count("en", 12345), "12,345"],
    [() => percent("en", 0.25), "25%"],
  ])("%#", (format, text) => {
    expect(format()).toBe(text);
  });

  it("uses the Russian forms on a Russian page", () => {
    expect(gigabytes("ru", 1_200_000_000)).toBe("1,2\u00a0ГБ");
    expect(megabytes("ru", 1_048_576_000)).toBe("1\u00a0048,6\u00a0МБ");
    expect(kilobytes("ru", 300)).toBe("1\u00a0кБ");
  });
});
