// @vitest-environment jsdom
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { commandsOf, deferred, removeBridge, settle } from "../testing";
import { ACCOUNT, pageBridge, renderPage, respond } from "../testing-page";

afterEach(removeBridge);

describe("the session screens", () => {
  it("show the sign-in card without a message when no session is stored", async () => {
    pageBridge({}, { restore_session: async () => false });
    await renderPage();
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("offer Retry when the keychain is unavailable", async () => {
    const bridge = pageBridge({}, { restore_session: async () => Promise.reject({ code: "keychain_unavailable" }) });
    await renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent("Can't access the system password store, so the sign-in can't be saved.");
    bridge.answer = async ({ command }) => (command === "restore_session" ? false : null);
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Retry" })).toBeNull());
  });

  it.each([
    ["a 401", () => respond(401), "Your sign-in session has expired, please sign in again."],
    ["a banned account", () => respond(403, { code: "banned" }), "This account is banned."],
  ])("sign out on %s from /me and tell why", async (_, me, text) => {
    const bridge = pageBridge({ "/me": me });
    await renderPage();
    expect(commandsOf(bridge)).toContain("sign_out");
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeInTheDocument();
  });

  it("turn the page Russian for an account with ru", async () => {
    pageBridge({ "/me": () => respond(200, { ...ACCOUNT, locale: "ru" }) });
    await renderPage();
    expect(screen.getByRole("heading", { name: "Аккаунт" })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe("ru");
  });

  it("sign in through the browser, with Cancel returning to the plain card", async () => {
    const signing = deferred();
    const bridge = pageBridge({}, { restore_session: async () => false, sign_in: () => signing.promise, cancel_sign_in: async () => {
      signing.reject({ code: "sign_in_cancelled" });
      return null;
    } });
    await renderPage();
    await userEvent.click(screen.getByRole("button", { name: "Sign in with browser" }));
    expect(screen.getByText("Confirm the sign-in in the browser window that opened.")).toBeInTheDocument();
    expect(bridge.invocations.find((i) => i.command === "sign_in")!.args).toEqual({ locale: "en" });
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeInTheDocument());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("warn of an unverified e-mail, badge the access level and keep Play disabled", async () => {
    pageBridge({ "/me": () => respond(200, { ...ACCOUNT, emailVerified: false, accessLevel: "alpha" }) });
    await renderPage();
    expect(screen.getByRole("alert")).toHaveTextContent("Verify your email to play.");
    expect(screen.getByText("Alpha test")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Play" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Verify files" })).toBeEnabled();
  });

  it("leave the card as it is when a focus refresh fails", async () => {
    const bridge = pageBridge();
    await renderPage();
    bridge.answer = async () => Promise.reject({ code: "network_error" });
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await settle();
    });
    expect(screen.getByText("player@quillmor.test")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sign out, staying signed out even when sign_out fails", async () => {
    pageBridge({}, { sign_out: async () => Promise.reject({ code: "unexpected" }) });
    await renderPage();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument());
    expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong. Please try again.");
  });
});
