import { useEffect, useState, useSyncExternalStore } from "react";
import { Alert, Button, ProgressBar, Select, Spinner, Stack, Text } from "../kit";
import * as native from "../native";
import type { SystemCheck } from "../native";
import { useFormatter, useTexts } from "../texts";
import { gigabytes } from "../texts/units";
import type { GameController } from "./controller";
import { bytesPerSecond, choiceOf, idOf, LIMIT_CHOICES, type LimitChoice, readLimit, writeLimit } from "./downloadLimit";
import styles from "./GamePanel.module.css";
import { barView } from "./progressBar";
import type { GameState } from "./state";

export function useGameState(controller: GameController): GameState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// Asked once each time the panel is shown; an answer after the panel has gone, or a failure,
// shows no warning.
function useSystemCheck(): SystemCheck | undefined {
  const [check, setCheck] = useState<SystemCheck>();
  useEffect(() => {
    let shown = true;
    native.systemCheck().then(
      (answer) => shown && setCheck(answer),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return check;
}

// The stored choice, sent to the launcher once when the panel is shown and again on every change.
function useDownloadLimit(): [LimitChoice, (choice: LimitChoice) => void] {
  const [choice, setChoice] = useState<LimitChoice>(readLimit);
  useEffect(() => {
    native.setDownloadLimit(bytesPerSecond(choice)).catch(() => undefined);
  }, [choice]);
  const choose = (next: LimitChoice) => {
    writeLimit(next);
    setChoice(next);
  };
  return [choice, choose];
}

function LimitSelect({ choice, onChoose }: { choice: LimitChoice; onChoose: (choice: LimitChoice) => void }) {
  const t = useTexts("launcher.game");
  const options = [
    { id: "none", label: t("limitNone") },
    ...LIMIT_CHOICES.map((value) => ({ id: String(value), label: t("limitValue", { value }) })),
  ];
  return <Select label={t("limit")} options={options} value={idOf(choice)} onChange={(id) => onChoose(choiceOf(id))} />;
}

function Preparing({ state, controller, limit }: { state: Extract<GameState, { kind: "preparing" }>; controller: GameController; limit: [LimitChoice, (choice: LimitChoice) => void] }) {
  const t = useTexts("launcher.game");
  const { locale } = useFormatter();
  const paused = state.paused === true;
  const bar = barView(locale, state.progress, paused);
  const cancelling = state.cancelling === true;
  return (
    <Stack gap={3}>
      <ProgressBar
        label={t(bar.label)}
        value={bar.value}
        valueLabel={bar.done !== undefined && bar.total !== undefined ? t("ofTotal", { done: bar.done, total: bar.total }) : undefined}
      />
      <Stack direction="row" gap={3} wrap>
        {(paused || state.progress?.phase === "downloading") && (
          <Button variant="secondary" isDisabled={cancelling} onPress={paused ? controller.resume : controller.pause}>
            {paused ? t("resume") : t("pause")}
          </Button>
        )}
        <Button variant="secondary" isDisabled={cancelling} onPress={controller.cancel}>
          {t("cancel")}
        </Button>
      </Stack>
      <LimitSelect choice={limit[0]} onChoose={limit[1]} />
    </Stack>
  );
}

function ErrorAlert({ code, details }: { code: string; details: native.Details | undefined }) {
  const { locale, errorText } = useFormatter();
  const needed = details?.neededBytes;
  const free = details?.freeBytes;
  const text =
    code !== "disk_space_low"
      ? errorText(code)
      : isNumber(needed) && isNumber(free)
        ? errorText(code, { needed: gigabytes(locale, needed), free: gigabytes(locale, free) })
        : errorText("disk_full");
  return <Alert tone="danger">{text}</Alert>;
}

function Idle({ state, controller, canPlay, check }: { state: Extract<GameState, { kind: "idle" }>; controller: GameController; canPlay: boolean; check: SystemCheck | undefined }) {
  const t = useTexts("launcher.game");
  const { locale } = useFormatter();
  const memoryMb = check?.memoryMb;
  return (
    <Stack gap={3}>
      {check?.lowMemory === true && isNumber(memoryMb) && (
        <Alert tone="warning">{t("lowMemory", { memory: gigabytes(locale, memoryMb * 1024 * 1024) })}</Alert>
      )}
      {check?.osOutdated === true && <Alert tone="warning">{t("osOutdated")}</Alert>}
      {state.error !== undefined && <ErrorAlert code={state.error} details={state.errorDetails} />}
      {state.checked === true && <Alert tone="success">{t("checked")}</Alert>}
      {isNumber(state.exitCode) && state.exitCode !== 0 && <Alert tone="warning">{t("crashed", { code: state.exitCode })}</Alert>}
      <Button fullWidth isDisabled={!canPlay} onPress={controller.play}>
        {t("play")}
      </Button>
      <div>
        <Button variant="secondary" onPress={controller.checkFiles}>
          {t("checkFiles")}
        </Button>
      </div>
    </Stack>
  );
}

export function GamePanel({ controller, canPlay }: { controller: GameController; canPlay: boolean }) {
  const t = useTexts("launcher.game");
  const state = useGameState(controller);
  const check = useSystemCheck();
  const limit = useDownloadLimit();
  switch (state.kind) {
    case "preparing":
      return <Preparing state={state} controller={controller} limit={limit} />;
    case "launching":
      return (
        <div className={styles.waiting}>
          <Spinner />
          <Text>{t("launching")}</Text>
        </div>
      );
    case "running":
      return (
        <Button fullWidth isDisabled>
          {t("running")}
        </Button>
      );
    case "idle":
      return <Idle state={state} controller={controller} canPlay={canPlay} check={check} />;
  }
}
