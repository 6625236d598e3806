// @vitest-environment jsdom
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { deferred, emit, removeBridge, settle, type FakeBridge } from "../testing";
import { pageBridge, renderPage } from "../testing-page";

afterEach(removeBridge);

const FILES = [
  { name: "crash-1.txt", size: 300 },
  { name: "latest.log", size: 1_536_000 },
];

async function crashedPage(commands: Parameters<typeof pageBridge>[1] = {}): Promise<FakeBridge> {
  const bridge = pageBridge({}, { crash_report_files: async () => FILES, ...commands });
  await renderPage();
  await act(async () => {
    emit(bridge, "game-exited", 1);
    await settle();
  });
  return bridge;
}

const sendCalls = (bridge: FakeBridge) => bridge.invocations.filter((i) => i.command === "send_crash_report").map((i) => i.args.comment);

describe("the crash dialog", () => {
  it("lists the files in kilobytes and sends a comment of spaces as none", async () => {
    const bridge = await crashedPage({ send_crash_report: async () => "0123456789abcdef" });
    const dialog = await screen.findByRole("dialog", { name: "The game crashed" });
    expect(dialog).toHaveTextContent("crash-1.txt · 1 kB");
    expect(dialog).toHaveTextContent("latest.log · 1,536 kB");
    await userEvent.type(screen.getByRole("textbox", { name: "What happened before the crash? (optional)" }), "   ");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sendCalls(bridge)).toEqual([null]);
    expect(screen.getByRole("status")).toHaveTextContent("Report sent, thank you! ID: 01234567");
  });

  it("sends a trimmed comment", async () => {
    const bridge = await crashedPage({ send_crash_report: async () => "id" });
    await screen.findByRole("dialog");
    await userEvent.type(screen.getByRole("textbox"), "  it froze  ");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await waitFor(() => expect(sendCalls(bridge)).toEqual(["it froze"]));
  });

  it("takes at most 2000 characters", async () => {
    await crashedPage();
    await screen.findByRole("dialog");
    expect(screen.getByRole("textbox")).toHaveAttribute("maxlength", "2000");
  });

  it.each([
    ["network_error", "Can't reach the server. Check your connection.", true],
    ["crash_report_too_large", "The report is too large to send.", false],
  ])("shows %s and keeps the dialog open", async (code, text, sendEnabled) => {
    await crashedPage({ send_crash_report: async () => Promise.reject({ code }) });
    await screen.findByRole("dialog");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await waitFor(() => expect(screen.getByRole("dialog")).toHaveTextContent(text));
    const send = screen.getByRole("button", { name: "Send report" });
    if (sendEnabled) expect(send).toBeEnabled();
    else expect(send).toBeDisabled();
  });

  it("closes without a message when the report is gone", async () => {
    await crashedPage({ send_crash_report: async () => Promise.reject({ code: "crash_report_missing" }) });
    await screen.findByRole("dialog");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("discards with Don't send", async () => {
    const bridge = await crashedPage();
    await screen.findByRole("dialog");
    await userEvent.click(screen.getByRole("button", { name: "Don't send" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.invocations.map((i) => i.command)).toContain("discard_crash_report");
  });

  it.each([
    ["null files", async () => null, 1, false],
    ["an exit code 0", async () => FILES, 0, false],
    ["an unknown exit code", async () => FILES, null, true],
  ])("after %s opens: %s", async (_, files, code, opens) => {
    const bridge = pageBridge({}, { crash_report_files: files });
    await renderPage();
    await act(async () => {
      emit(bridge, "game-exited", code);
      await settle();
    });
    expect(screen.queryByRole("dialog") !== null).toBe(opens);
  });

  it("keeps the sent notice until the next run", async () => {
    const play = deferred();
    await crashedPage({ send_crash_report: async () => "abcdefghijkl", play: () => play.promise });
    await screen.findByRole("dialog");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Report sent, thank you! ID: abcdefgh");
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.queryByText(/Report sent/)).toBeNull();
  });
});
