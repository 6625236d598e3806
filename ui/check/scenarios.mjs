// What the page check presses through. Each scenario runs once per language with a fresh page.
import assert from "node:assert/strict";

const TEXTS = {
  en: { signIn: "Sign in with browser", waiting: "Confirm the sign-in in the browser window that opened.", account: "Account", crashTitle: "The game crashed", send: "Send report", sent: "Report sent, thank you! ID: 5f0c1e2a", kb: "crash-2026-12-16_18.01.02-client.txt · 1 kB", maintenance: /^Expected until January 2, 2999.*3:04\sPM\.$/, outdated: "Launcher is out of date", update: "Update", play: "Play", downloading: "Downloading", ofTotal: "52.4\u00a0MB of 1,048.6\u00a0MB", pause: "Pause", paused: "Download paused", running: "Game is running", crashed: "The game exited with an error (code 1).", verify: "Verify files" },
  ru: { signIn: "Войти через браузер", waiting: "Подтвердите вход в открывшемся браузере.", account: "Аккаунт", crashTitle: "Игра завершилась с ошибкой", send: "Отправить отчёт", sent: "Отчёт отправлен, спасибо! Номер: 5f0c1e2a", kb: "crash-2026-12-16_18.01.02-client.txt · 1 кБ", maintenance: /^Ориентировочно до 2 января 2999.*15:04\.$/, outdated: "Лаунчер устарел", update: "Обновить", play: "Играть", downloading: "Загрузка", ofTotal: "52,4\u00a0МБ из 1\u00a0048,6\u00a0МБ", pause: "Пауза", paused: "Загрузка на паузе", running: "Игра запущена", crashed: "Игра завершилась с ошибкой (код 1).", verify: "Проверить файлы" },
};

const ACCOUNT = { email: "player@quillmor.test", emailVerified: true, accessLevel: "alpha", locale: "" };
const STATUS = { maintenance: { active: false }, playersOnline: 1234, minLauncherVersion: "0.1.0", latestLauncherVersion: "0.2.0" };

const baseFake = {
  version: "0.2.0",
  hold: ["play", "prepare_game"],
  answers: {
    restore_session: true,
    system_check: { memoryMb: 16384, lowMemory: false, osOutdated: false },
    crash_report_files: [
      { name: "crash-2026-12-16_18.01.02-client.txt", size: 300 },
      { name: "latest.log", size: 1_536_000 },
    ],
    send_crash_report: "5f0c1e2a-9b7d-4c1e-8f00-123456789abc",
  },
  failures: {},
  api: { "/me": { body: ACCOUNT }, "/launcher/status": { body: STATUS } },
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
    name: "sign-in",
    fake: { ...baseFake, hold: [...baseFake.hold, "sign_in"], answers: { ...baseFake.answers, restore_session: false } },
    async run({ page, language, shot, fake }) {
      const t = TEXTS[language];
      await page.getByRole("button", { name: t.signIn }).click();
      await page.getByText(t.waiting).waitFor();
      await shot("waiting");
      await fake(() => globalThis.__fake.settle("sign_in", null));
      await page.getByRole("heading", { name: t.account }).waitFor();
      await page.getByText("player@quillmor.test").waitFor();
      await shot("signed-in");
      const signIn = await fake(() => globalThis.__fake.calls.find((c) => c.command === "sign_in"));
      assert.deepEqual(signIn.args, { locale: language });
    },
  },
  {
    name: "crash",
    fake: baseFake,
    async run({ page, language, shot, fake }) {
      const t = TEXTS[language];
      await page.getByRole("button", { name: t.play, exact: true }).waitFor();
      await fake(() => globalThis.__fake.emit("game-exited", 1));
      const dialog = page.getByRole("dialog", { name: t.crashTitle });
      await dialog.waitFor();
      await page.getByText(t.kb).waitFor();
      await shot("dialog");
      await page.getByRole("button", { name: t.send }).click();
      await page.getByText(t.sent).waitFor();
      await dialog.waitFor({ state: "detached" });
      await shot("sent");
    },
  },
  {
    name: "notices",
    fake: {
      ...baseFake,
      answers: { ...baseFake.answers, check_update: { version: "0.3.0" } },
      api: {
        ...baseFake.api,
        "/launcher/status": { body: { ...STATUS, maintenance: { active: true, until: "2999-01-02T15:04:00Z" }, minLauncherVersion: "0.3.0" } },
      },
    },
    async run({ page, language, shot }) {
      const t = TEXTS[language];
      await page.getByText(t.maintenance).waitFor();
      await page.getByText(t.outdated).waitFor();
      await page.getByRole("button", { name: t.update, exact: true }).waitFor();
      assert.equal(await page.getByRole("button", { name: t.play, exact: true }).isDisabled(), true);
      await shot("blocked");
    },
  },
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
