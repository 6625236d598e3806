#!/usr/bin/env node
// Loads the built page in Debian's Chromium with a fake bridge, under the launcher's content
// security policy, presses through it in each language and keeps screenshots.
//
//     node check/page-check.mjs --page DIR --out DIR [--csp-from FILE]

import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";
import { installFakeBridge } from "./fake-bridge.mjs";
import { scenarios } from "./scenarios.mjs";

const here = dirname(new URL(import.meta.url).pathname);
const { values: options } = parseArgs({
  options: {
    page: { type: "string" },
    out: { type: "string" },
    "csp-from": { type: "string", default: resolve(here, "../../src") },
    only: { type: "string" },
  },
});
if (!options.page || !options.out) {
  console.error("usage: page-check.mjs --page DIR --out DIR");
  process.exit(2);
}
const pageDir = resolve(options.page);
const outDir = resolve(options.out);
mkdirSync(outDir, { recursive: true });
for (const old of readdirSync(outDir)) if (old.endsWith(".png")) rmSync(join(outDir, old));

// The policy the launcher serves the page with, read from the application manifest's source.
function findPolicy(root) {
  const found = execFileSync("grep", ["-r", "-h", "-A1", "content_security_policy =", root, "--include=*.cpp"], { encoding: "utf8" });
  const match = /"(default-src[^"]*)"/.exec(found);
  if (!match) throw new Error(`no content security policy found under ${root}`);
  return match[1];
}
const policy = findPolicy(options["csp-from"]);

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

function serve() {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://page").pathname));
    // The browser asks for an icon that the page does not have; the webview does not.
    if (path === "/favicon.ico") return void response.writeHead(204).end();
    const file = join(pageDir, path === "/" ? "index.html" : path);
    if (!file.startsWith(pageDir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404, { "Content-Security-Policy": policy }).end();
      return;
    }
    response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Security-Policy": policy });
    createReadStream(file).pipe(response);
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

function colours(png) {
  return Number(execFileSync("identify", ["-format", "%k", png], { encoding: "utf8" }).trim());
}

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
const failures = [];
let passed = 0;
try {
  for (const scenario of scenarios) {
    if (options.only && !scenario.name.includes(options.only)) continue;
    for (const language of scenario.languages ?? ["en", "ru"]) {
      const name = `${scenario.name} (${language})`;
      const context = await browser.newContext({
        locale: language === "ru" ? "ru-RU" : "en-US",
        viewport: { width: 1100, height: 700 },
        timezoneId: "UTC",
        ...(scenario.media ?? {}),
      });
      await context.addInitScript(installFakeBridge, scenario.fake);
      const page = await context.newPage();
      page.setDefaultTimeout(15_000);
      const problems = [];
      page.on("console", (m) => (m.type() === "error" || m.type() === "warning") && problems.push(`console ${m.type()}: ${m.text()}`));
      page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
      const shots = [];
      const shot = async (label) => {
        const file = join(outDir, `${scenario.name}-${label}-${language}.png`);
        await page.screenshot({ path: file });
        if (colours(file) <= 8) problems.push(`screenshot ${file} is blank`);
        shots.push(file);
      };
      try {
        await page.goto(`${origin}/index.html`);
        await scenario.run({ page, language, shot, fake: (fn, ...args) => page.evaluate(fn, ...args) });
        const violations = await page.evaluate(() => globalThis.__fake.violations);
        problems.push(...violations.map((v) => `policy violation: ${v}`));
        const allowed = scenario.allowedConsole ?? [];
        const left = problems.filter((p) => !allowed.some((pattern) => pattern.test(p)));
        if (left.length > 0) throw new Error(left.join("\n"));
        passed++;
        console.log(`ok ${name}`);
      } catch (failure) {
        failures.push(`${name}: ${failure.stack ?? failure}`);
        console.log(`FAILED ${name}`);
        await page.screenshot({ path: join(outDir, `${scenario.name}-failed-${language}.png`) }).catch(() => undefined);
      } finally {
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}
for (const failure of failures) console.error(failure);
console.log(`page-check: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
