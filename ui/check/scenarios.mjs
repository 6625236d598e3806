// What the page check presses through. Each scenario runs once per language with a fresh page.
import assert from "node:assert/strict";

const TEXTS = {
  en: { play: "Play", downloading: "Downloading", ofTotal: "52.4 MB of 1,048.6 MB", pause: "Pause", paused: "Download paused", running: "Game is running", crashed: "The game exited with an error (code 1).", verify: "Verify files" },
  ru: { play: "Играть", downloading: "Загрузка", ofTotal: "52,4 МБ из 1\u00a0048,6 МБ", pause: "Пауза", paused: "Загрузка на паузе", running: "Игра запущена", crashed: "Игра завершилась с ошибкой (код 1).", verify: "Проверить файлы" },
};

const baseFake = {
  version: "0.2.0",
  hold: ["play", "prepare_game"],
  answers: { system_check: { memoryMb: 16384, lowMemory: false, osOutdated: false } },
  failures: {},
  api: {},
};

const record = (phase, doneFiles, totalFiles, doneBytes, totalBytes) => ({ phase, doneFiles, totalFiles, doneBytes, totalBytes });

async function waitHeld(fake, command) {
  for (let i = 0; i < 100; i++) {
    if (await fake((c) => globalThis.__fake.isHeld(c), command)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${command} was never called`);
}

export const scenarios = [
  {
    name: "game",
    fake: baseFake,
    async run({ page, language, shot, fake }) {
      const t = TEXTS[language];
      assert.equal(await page.evaluate(() => document.documentElement.lang), language);
      const play = page.getByRole("button", { name: t.play, exact: true });
      await play.waitFor();
      await shot("idle");
      await play.click();
      await waitHeld(fake, "play");
      await fake((r) => globalThis.__fake.progress("play", r), record("checking", 10, 40, 0, 0));
      await fake((r) => globalThis.__fake.progress("play", r), record("downloading", 3, 40, 52_400_000, 1_048_576_000));
      const bar = page.getByRole("progressbar", { name: t.downloading });
      await bar.waitFor();
      assert.equal(await bar.getAttribute("aria-valuetext"), t.ofTotal);
      await shot("downloading");
      await page.getByRole("button", { name: t.pause }).click();
      await page.getByRole("progressbar", { name: t.paused }).waitFor();
      await fake((r) => globalThis.__fake.progress("play", r), record("launching", 0, 0, 0, 0));
      await fake(() => globalThis.__fake.settle("play", null));
      await page.getByRole("button", { name: t.running }).waitFor();
      await fake(() => globalThis.__fake.emit("game-exited", 1));
      await page.getByText(t.crashed).waitFor();
      await shot("crashed");
      const calls = await fake(() => globalThis.__fake.calls.map((c) => c.command));
      assert.deepEqual(calls.filter((c) => c === "play"), ["play"]);
      assert.ok(calls.includes("set_download_limit") && calls.includes("system_check"), calls.join(" "));
    },
  },
  {
    // The system's dark scheme and its wish for reduced motion reach the style sheet.
    name: "dark-still",
    languages: ["en"],
    media: { colorScheme: "dark", reducedMotion: "reduce" },
    fake: baseFake,
    async run({ page, shot, fake }) {
      await page.getByRole("button", { name: "Play", exact: true }).waitFor();
      const tokens = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return [root.getPropertyValue("--qlm-color-bg").trim(), root.getPropertyValue("--qlm-radius-md").trim()];
      });
      assert.deepEqual(tokens, ["#12151b", "8px"]);
      await page.getByRole("button", { name: "Play", exact: true }).click();
      await waitHeld(fake, "play");
      const fill = await page.evaluate(() => {
        const fill = document.querySelector('[role="progressbar"] [data-indeterminate]');
        const style = getComputedStyle(fill);
        return [style.animationName, style.opacity, fill.getBoundingClientRect().width === fill.parentElement.getBoundingClientRect().width];
      });
      assert.deepEqual(fill, ["none", "0.4", true]);
      await shot("preparing");
    },
  },
];
