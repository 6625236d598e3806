import { describe, expect, it } from "vitest";
import { chooseLocale } from "./locale";

describe("chooseLocale", () => {
  it.each([
    ["browser de-DE then ru_RU", undefined, ["de-DE", "ru_RU"], "ru"],
    ["a single en;q=0.8", undefined, ["en;q=0.8"], "en"],
    ["a single fr", undefined, ["fr"], "en"],
    ["account ru over English browser languages", "ru", ["en-US", "en"], "ru"],
    ["account de falls back to the browser", "de", ["ru-RU"], "ru"],
    ["account en over Russian browser languages", "en", ["ru"], "en"],
    ["account locale must match exactly", "RU", ["fr"], "en"],
    ["browser entries are trimmed and lower-cased", null, ["  RU-ru "], "ru"],
    ["no languages at all", undefined, [], "en"],
    ["an empty entry is skipped", undefined, ["", "ru"], "ru"],
  ])("%s", (_, account, languages, expected) => {
    expect(chooseLocale(account, languages)).toBe(expected);
  });
});
