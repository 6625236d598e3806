import { describe, expect, it } from "vitest";
import { compareVersions } from "./version";

describe("version order", () => {
  it.each([
    ["0.2.0-beta.2", "0.2.0-beta.10", -1],
    ["0.2.0-beta.10", "0.2.0", -1],
    ["0.2.0-beta.2", "0.2.0", -1],
    ["v0.2.0", "0.2.0+build.7", 0],
    [" 0.2.0 ", "0.2.0", 0],
    ["0.3.0", "0.2.9", 1],
    ["0.10.0", "0.9.0", 1],
    ["1.0.0-alpha", "1.0.0-alpha.1", -1],
    ["1.0.0-alpha.1", "1.0.0-alpha.beta", -1],
    ["1.0.0-beta", "1.0.0-alpha", 1],
    ["1.0.0-rc.1", "1.0.0-RC.1", 1],
    ["18446744073709551617.0.0", "18446744073709551616.0.0", 1],
  ] as const)("%s against %s is %d", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });

  it.each(["0.2", "0.2.0.1", "", "x.y.z", "0.2.0-", "0.2.0-beta..1", "0.2.0+", "0.2.0 beta", "V0.2.0", "-1.0.0"])(
    "%o is not a version",
    (text) => {
      expect(compareVersions(text, "0.2.0")).toBeUndefined();
      expect(compareVersions("0.2.0", text)).toBeUndefined();
    },
  );
});
