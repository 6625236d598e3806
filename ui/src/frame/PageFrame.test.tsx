// @vitest-environment jsdom
import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { channelOf, deferred, removeBridge, settle } from "../testing";
import { ACCOUNT, STATUS, pageBridge, renderPage, respond } from "../testing-page";

afterEach(removeBridge);

const pageHeader = () => screen.getByRole("heading", { level: 1 }).parentElement!;
const withStatus = (status: unknown) => ({ "/launcher/status": () => respond(200, status) });

describe("the server badge and the maintenance notice", () => {
  it("show maintenance without a past end and disable Play", async () => {
    pageBridge(withStatus({ ...STATUS, maintenance: { active: true, until: "2001-01-01T00:00:00Z" } }));
    await renderPage();
    const notice = screen.getByRole("alert", { name: "" });
    expect(notice).toHaveTextContent("MaintenanceThe game is temporarily unavailable.");
    expect(within(pageHeader()).getByText("Maintenance")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Play" })).toBeDisabled();
  });

  it("show the expected end when it is ahead", async () => {
    pageBridge(withStatus({ ...STATUS, maintenance: { active: true, until: "2999-03-04T10:30:00Z", message: { en: "Moving servers." } } }));
    await renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent("Moving servers.Expected until March 4, 2999 at 10:30 AM.");
  });

  it("show the default text on a Russian page when the message has only English", async () => {
    pageBridge({
      ...withStatus({ ...STATUS, maintenance: { active: true, message: { en: "Moving servers." } } }),
      "/me": () => respond(200, { ...ACCOUNT, locale: "ru" }),
    });
    await renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent("Игра временно недоступна.");
  });

  it.each([
    [{ ...STATUS, playersOnline: 0 }, "Online: 0"],
    [{ ...STATUS, playersOnline: 12345 }, "Online: 12,345"],
    [{ maintenance: { active: false } }, "Server unavailable"],
  ])("badge %o as %s", async (status, text) => {
    pageBridge(withStatus(status));
    await renderPage();
    expect(within(pageHeader()).getByText(text)).toBeInTheDocument();
  });

  it("badge an unknown status when the first poll fails", async () => {
    pageBridge({ "/launcher/status": () => respond(503, { code: "internal_error" }) });
    await renderPage();
    expect(within(pageHeader()).getByText("Status unknown")).toBeInTheDocument();
  });

  it("never block Play on a strange status answer", async () => {
    pageBridge(withStatus({ maintenance: null, minLauncherVersion: 3 }));
    await renderPage();
    expect(screen.getByRole("button", { name: "Play" })).toBeEnabled();
  });
});

describe("the update banner and the footer", () => {
  it("offers Download to an outdated launcher, and Update once an update is known", async () => {
    const bridge = pageBridge(withStatus({ ...STATUS, minLauncherVersion: "0.3.0" }));
    await renderPage();
    const banner = screen.getByRole("alert", { name: "" });
    expect(banner).toHaveTextContent("Launcher is out of date");
    expect(banner).toHaveTextContent("You have version 0.2.0; playing requires 0.3.0 or newer.");
    expect(within(banner).getByRole("button", { name: "Download" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Play" })).toBeDisabled();
    bridge.answer = async ({ command }) => (command === "check_update" ? { version: "0.3.0" } : null);
    await renderPage();
    expect(screen.getAllByRole("button", { name: "Update" }).length).toBeGreaterThan(0);
  });

  it("installs with progress", async () => {
    const install = deferred();
    const bridge = pageBridge({}, { check_update: async () => ({ version: "0.3.0" }), install_update: () => install.promise });
    await renderPage();
    expect(screen.getByRole("status", { name: "" })).toHaveTextContent("Version 0.3.0 is ready to install.");
    await userEvent.click(screen.getByRole("button", { name: "Update" }));
    expect(screen.getByText("Downloading the update…")).toBeInTheDocument();
    const channel = channelOf(bridge, "install_update");
    act(() => channel.onmessage({ downloaded: 50, total: 200 }));
    expect(screen.getByText("Downloading the update: 25%")).toBeInTheDocument();
    act(() => channel.onmessage({ downloaded: 200, total: 200 }));
    expect(screen.getByText("Installing and restarting the launcher…")).toBeInTheDocument();
    act(() => channel.onmessage({ downloaded: 300, total: null }));
    expect(screen.getByText("Downloading the update…")).toBeInTheDocument();
    await act(async () => {
      install.reject({ code: "update_invalid" });
      await settle();
    });
    expect(screen.getByText("The update signature didn't pass verification, so it wasn't installed.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Try again" })).toBeInTheDocument();
  });

  it.each([
    ["0.2.1", "Version 0.2.0 · version 0.2.1 is available"],
    ["0.2.0", "Version 0.2.0"],
    ["0.2", "Version 0.2.0"],
  ])("notes a latest version of %s in the footer", async (latest, text) => {
    pageBridge(withStatus({ ...STATUS, latestLauncherVersion: latest }));
    await renderPage();
    expect(within(screen.getByRole("contentinfo")).getAllByText(/Version/)[0]).toHaveTextContent(new RegExp(`^${text}$`));
  });
});
