// @vitest-environment jsdom
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeBridge, channelOf, deferred, emit, removeBridge, settle, type Invocation } from "../testing";
import { renderWithTexts } from "../testing-dom";
import { GameController } from "./controller";
import { LIMIT_KEY } from "./downloadLimit";
import { GamePanel } from "./GamePanel";

let bridge: FakeBridge;
let answers: Record<string, (invocation: Invocation) => Promise<unknown>>;

beforeEach(() => {
  localStorage.clear();
  bridge = new FakeBridge().install();
  answers = { system_check: async () => ({ memoryMb: 16384, lowMemory: false, osOutdated: false }) };
  bridge.answer = (invocation) => (answers[invocation.command] ?? (async () => null))(invocation);
});
afterEach(removeBridge);

async function panel(canPlay = true) {
  const controller = new GameController(async () => false);
  renderWithTexts(<GamePanel controller={controller} canPlay={canPlay} />);
  await act(settle);
  return controller;
}

const limitCalls = () => bridge.invocations.filter((i) => i.command === "set_download_limit").map((i) => i.args.bytesPerSecond);

describe("the idle panel", () => {
  it("keeps Verify files enabled while Play is disabled", async () => {
    await panel(false);
    expect(screen.getByRole("button", { name: "Play" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Verify files" })).toBeEnabled();
  });

  it("shows the system check's warnings", async () => {
    answers.system_check = async () => ({ memoryMb: 2048, lowMemory: true, osOutdated: true });
    await panel();
    const alerts = screen.getAllByRole("alert").map((a) => a.textContent);
    expect(alerts).toEqual([
      "This computer has 2.1\u00a0GB of memory, and the game needs at least 4 GB: it may run slowly.",
      "This system version is below the supported one (Windows 10, macOS 12): the game may not start.",
    ]);
  });

  it("shows no memory warning without a known memory, nor after a failed check", async () => {
    answers.system_check = async () => ({ memoryMb: null, lowMemory: true, osOutdated: false });
    await panel();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    [{ neededBytes: 3_000_000_000, freeBytes: 1_200_000_000 }, "Not enough disk space: 3\u00a0GB needed, 1.2\u00a0GB free."],
    [{ neededBytes: 3_000_000_000 }, "Not enough disk space."],
    [{}, "Not enough disk space."],
  ])("shows disk_space_low with %o", async (details, text) => {
    answers.play = async () => Promise.reject({ code: "disk_space_low", details });
    const controller = await panel();
    await act(() => controller.play());
    expect(screen.getByRole("alert").textContent).toBe(text);
  });

  it.each([
    [1, "The game exited with an error (code 1)."],
    [0, null],
    [null, null],
  ])("after an exit with %o shows %o", async (code, text) => {
    await panel();
    act(() => emit(bridge, "game-exited", code));
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(text);
  });
});

describe("a preparation", () => {
  it("shows the download in the page's number format, with Pause relabelling the bar at once", async () => {
    const play = deferred();
    answers.play = () => play.promise;
    const pausing = deferred();
    answers.pause_install = () => pausing.promise;
    const controller = await panel();
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(screen.getByRole("progressbar", { name: "Getting version info…" })).not.toHaveAttribute("aria-valuenow");
    expect(screen.queryByRole("button", { name: "Pause" })).toBeNull();
    act(() =>
      channelOf(bridge, "play").onmessage({ phase: "downloading", doneFiles: 3, totalFiles: 40, doneBytes: 52_400_000, totalBytes: 1_048_576_000 }),
    );
    const bar = screen.getByRole("progressbar", { name: "Downloading" });
    expect(bar).toHaveAttribute("aria-valuetext", "52.4\u00a0MB of 1,048.6\u00a0MB");
    expect(Number(bar.getAttribute("aria-valuenow"))).toBeCloseTo(5, 0);
    expect(screen.getByText("52.4 MB of 1,048.6 MB")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(screen.getByRole("progressbar", { name: "Download paused" })).toBeInTheDocument();
    pausing.reject({ code: "unexpected" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Pause" })).toBeInTheDocument());
    expect(controller.state).toMatchObject({ paused: false });
  });

  it.each([
    [{ phase: "checking", doneFiles: 0, totalFiles: 0, doneBytes: 0, totalBytes: 0 }, "Checking files", null, null],
    [{ phase: "checking", doneFiles: 9, totalFiles: 4, doneBytes: 0, totalBytes: 0 }, "Checking files", "100", "9 of 4"],
    [{ phase: "extracting", doneFiles: 1, totalFiles: 4, doneBytes: 0, totalBytes: 0 }, "Unpacking Java", "25", "1 of 4"],
  ])("shows %o", async (record, name, now, text) => {
    answers.play = () => deferred().promise;
    const controller = await panel();
    act(() => void controller.play());
    act(() => channelOf(bridge, "play").onmessage(record));
    const bar = screen.getByRole("progressbar", { name });
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    if (text !== null) expect(bar).toHaveAttribute("aria-valuetext", text);
  });

  it("disables Pause and Cancel once Cancel is pressed", async () => {
    answers.play = () => deferred().promise;
    const controller = await panel();
    act(() => void controller.play());
    act(() => channelOf(bridge, "play").onmessage({ phase: "downloading", doneFiles: 0, totalFiles: 1, doneBytes: 0, totalBytes: 10 }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Pause" })).toBeDisabled();
  });

  it("shows the launching and running states", async () => {
    const play = deferred();
    answers.play = () => play.promise;
    const controller = await panel();
    act(() => void controller.play());
    act(() => channelOf(bridge, "play").onmessage({ phase: "launching", doneFiles: 0, totalFiles: 0, doneBytes: 0, totalBytes: 0 }));
    expect(screen.getByText("Starting the game…")).toBeInTheDocument();
    await act(async () => play.resolve(null));
    expect(screen.getByRole("button", { name: "Game is running" })).toBeDisabled();
  });
});

describe("the download-speed choice", () => {
  it.each([
    [null, null],
    ["5", 5_000_000],
    ["3", null],
    ["fast", null],
  ])("stored %o is sent as %o when the panel is shown", async (stored, sent) => {
    if (stored !== null) localStorage.setItem(LIMIT_KEY, stored);
    await panel();
    expect(limitCalls()).toEqual([sent]);
    expect(localStorage.getItem(LIMIT_KEY)).toBe(stored); // an unknown value stays
  });

  it("is sent and stored on every change", async () => {
    localStorage.setItem(LIMIT_KEY, "2");
    answers.play = () => deferred().promise;
    const controller = await panel();
    act(() => void controller.play());
    await userEvent.click(screen.getByRole("button", { name: /Download speed/ }));
    const options = within(screen.getByRole("listbox")).getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["No limit", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "20 MB/s"]);
    await userEvent.click(screen.getByRole("option", { name: "20 MB/s" }));
    expect(localStorage.getItem(LIMIT_KEY)).toBe("20");
    await userEvent.click(screen.getByRole("button", { name: /Download speed/ }));
    await userEvent.click(screen.getByRole("option", { name: "No limit" }));
    expect(localStorage.getItem(LIMIT_KEY)).toBeNull();
    expect(limitCalls()).toEqual([2_000_000, 20_000_000, null]);
  });
});
